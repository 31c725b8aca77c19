/*
 * Checks that failure reasons map to fixed texts and that numbers outside the enumeration get a
 * placeholder. It also checks that Failure values compare by reason and exit code together.
 */
#include "model/FailureReason.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Morvane::UpdateManager;

TEST(FailureReasonTest, EveryReasonHasItsOwnStableName) {
  const std::pair<FailureReason, const char*> table[] = {
      {FailureReason::None, "none"},
      {FailureReason::ServerUnreachable, "server unreachable"},
      {FailureReason::DownloadBrokeOff, "download broke off"},
      {FailureReason::FileDamaged, "file damaged"},
      {FailureReason::NotSigned, "not signed"},
      {FailureReason::OlderThanInstalled, "older than installed"},
      {FailureReason::Expired, "expired"},
      {FailureReason::DiskFull, "disk full"},
      {FailureReason::NoDownloadFolder, "no download folder"},
      {FailureReason::InstallerExitCode, "installer exit code"},
      {FailureReason::AdministratorDeclined, "administrator declined"},
      {FailureReason::AnotherInstallation, "another installation"},
      {FailureReason::InstallerNotStarted, "installer not started"},
      {FailureReason::InstallerNotSigned, "installer not signed by the publisher"},
      {static_cast<FailureReason>(static_cast<uint32_t>(kLastFailureReason) + 1), "<unknown reason>"},
      {static_cast<FailureReason>(0xFFFFFFFFu), "<unknown reason>"},
  };
  for (const auto& [reason, name] : table) EXPECT_STREQ(FailureReasonName(reason), name);
  std::set<std::string> names;
  // Walks the numeric values from 0 to kLastFailureReason, so the enumerators have to be
  // contiguous and that constant has to name the highest one. Two values with the same text would
  // collapse in the set and leave it smaller than the count expected below.
  for (uint32_t i = 0; i <= static_cast<uint32_t>(kLastFailureReason); ++i)
    names.insert(FailureReasonName(static_cast<FailureReason>(i)));
  EXPECT_EQ(names.size(), static_cast<size_t>(kLastFailureReason) + 1);
}

TEST(FailureReasonTest, FailuresDifferByReasonAndExitCode) {
  EXPECT_EQ(Failure{}, (Failure{FailureReason::None, 0}));
  // The reason is the same here, so the codes 5 and 1 alone make the difference.
  EXPECT_NE((Failure{FailureReason::InstallerExitCode, 5}), (Failure{FailureReason::InstallerExitCode, 1}));
  EXPECT_NE((Failure{FailureReason::InstallerExitCode, 5}), (Failure{FailureReason::DiskFull, 5}));
}
