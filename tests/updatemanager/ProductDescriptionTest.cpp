#include "ProductDescription.h"

#include <gtest/gtest.h>

#include "TempFolder.h"

using Morvane::Test::TempFolder;
using Morvane::UpdateManager::ProductDescription;

namespace {

class CheckUninstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mPresent = mFolder.WriteFile("uninstall.exe", "x");
    mDescription.mVersion = "2.0";
    mDescription.mUninstallers = {mFolder / "missing.exe", mPresent};
  }
  TempFolder mFolder;
  std::string mPresent;
  ProductDescription mDescription;
};

TEST_F(CheckUninstallerTest, FindsFirstExistingEntry) {
  mDescription.mUninstallerIndex = 7;
  mDescription.CheckUninstaller();
  EXPECT_TRUE(mDescription.mUninstallerFound);
  EXPECT_EQ(mDescription.mUninstallerIndex, 1u);
}

TEST_F(CheckUninstallerTest, NoneExisting) {
  mDescription.mUninstallers = {mFolder / "a", mFolder / "b"};
  mDescription.CheckUninstaller();
  EXPECT_FALSE(mDescription.mUninstallerFound);
  EXPECT_EQ(mDescription.mUninstallerIndex, 0u);
}

TEST_F(CheckUninstallerTest, NotInstalledClearsFoundEvenWhenPresent) {
  mDescription.mVersion = "not_installed";
  mDescription.mUninstallerFound = true;
  mDescription.CheckUninstaller();
  EXPECT_FALSE(mDescription.mUninstallerFound);
}

TEST_F(CheckUninstallerTest, MinimumVersionRule) {
  mDescription.mUninstallerMinVersion = "2.1";
  mDescription.CheckUninstaller();
  EXPECT_FALSE(mDescription.mUninstallerFound);
  mDescription.mUninstallerMinVersion = "2.0";
  mDescription.CheckUninstaller();
  EXPECT_TRUE(mDescription.mUninstallerFound);
}

TEST_F(CheckUninstallerTest, EmptyListClearsFound) {
  mDescription.mUninstallers.clear();
  mDescription.mUninstallerFound = true;
  mDescription.CheckUninstaller();
  EXPECT_FALSE(mDescription.mUninstallerFound);
}

TEST_F(CheckUninstallerTest, AlreadyFoundStaysFoundWithoutProbing) {
  mDescription.mUninstallers = {mFolder / "gone-a", mFolder / "gone-b"};
  mDescription.mUninstallerFound = true;
  mDescription.mUninstallerIndex = 1;
  mDescription.CheckUninstaller();
  EXPECT_TRUE(mDescription.mUninstallerFound);
  EXPECT_EQ(mDescription.mUninstallerIndex, 0u);
}

TEST(ProductDescriptionTest, NewDescriptionDefaults) {
  const ProductDescription d;
  EXPECT_TRUE(d.mGetResources);
  EXPECT_FALSE(d.mMacArmPatchNeeded);
  EXPECT_FALSE(d.mUninstallerFound);
  EXPECT_EQ(d.mInstallerSize, 0u);
  EXPECT_TRUE(d.mProperties.empty());
  EXPECT_TRUE(d.mComponents.empty());
}

}  // namespace
