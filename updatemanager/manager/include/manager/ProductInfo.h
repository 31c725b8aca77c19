// The manager's record of one product.
#pragma once

#include <memory>

#include "download/BackgroundDownloader.h"
#include "install/Installer.h"
#include "model/ProductDescription.h"

namespace Morvane::UpdateManager {

// Local and server fields, the installer state with the product's status,
// and a downloader shared by every copy of the record.
struct ProductInfo {
  ProductDescription mDescription;
  Installer mInstaller;
  std::shared_ptr<BackgroundDownloader> mDownloader = std::make_shared<BackgroundDownloader>();
};

}  // namespace Morvane::UpdateManager
