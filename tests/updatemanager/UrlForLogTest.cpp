#include "UrlForLog.h"

#include <gtest/gtest.h>

using Morvane::UpdateManager::UrlForLog;

namespace {

TEST(UrlForLogTest, KeepsOnlyTheUserName) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://alice:secret@host:81/p?q=1", "http://alice@host:81/p?q=1"},
      {"https://alice:se@cr:et@host/p", "https://alice@host/p"},
      {"alice:secret@host/p", "alice@host/p"},
      {"http://alice:@host/", "http://alice@host/"},
      {"http://:secret@host/", "http://@host/"},
      {"http://alice@host/", "http://alice@host/"},
      {"http://host:8080/a@b:c", "http://host:8080/a@b:c"},
      {"http://host/p?mail=a:b@c", "http://host/p?mail=a:b@c"},
      {"host:8080", "host:8080"},
      {"", ""},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(UrlForLog(url), expected) << url;
}

}  // namespace
