#include "net/UrlForLog.h"

#include <gtest/gtest.h>

using Morvane::UpdateManager::UrlForLog;

namespace {

TEST(UrlForLogTest, KeepsOnlyTheUserName) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://alice:secret@host:81/p", "http://alice@host:81/p"},
      {"https://alice:se@cr:et@host/p", "https://alice@host/p"},
      {"alice:secret@host/p", "alice@host/p"},
      {"http://alice:@host/", "http://alice@host/"},
      {"http://:secret@host/", "http://@host/"},
      {"http://alice@host/", "http://alice@host/"},
      {"http://host:8080/a@b:c", "http://host:8080/a@b:c"},
      {"host:8080", "host:8080"},
      {"", ""},
      // Scheme-relative and oddly slashed addresses have an authority too.
      {"//alice:secret@host/files/a.zip", "//alice@host/files/a.zip"},
      {"///alice:secret@host/a", "///alice@host/a"},
      {"http:////alice:secret@host/a", "http:////alice@host/a"},
      {"http:\\\\alice:secret@host\\a", "http:\\\\alice@host\\a"},
      {"HTTPS://alice:secret@host", "HTTPS://alice@host"},
      {"alice:secret@host", "alice@host"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(UrlForLog(url), expected) << url;
}

TEST(UrlForLogTest, DropsQueryAndFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://alice:secret@host:81/p?q=1", "http://alice@host:81/p"},
      {"https://cdn.example/f/Setup.exe?token=abc&expires=1", "https://cdn.example/f/Setup.exe"},
      {"http://host/p?mail=a:b@c", "http://host/p"},
      {"http://host/p#frag:x@y", "http://host/p"},
      {"http://host/p?x=1#f", "http://host/p"},
      {"//alice:pw@host/p?sig=s3cr3t", "//alice@host/p"},
      {"http://alice:pw@host?token=t", "http://alice@host"},
      {"/files/Setup.exe?token=abc", "/files/Setup.exe"},
      {"?token=abc", ""},
      // A query that looks like an authority is not one.
      {"http://host/p?u=http://bob:pw@x", "http://host/p"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(UrlForLog(url), expected) << url;
}

}  // namespace
