// The manager's record of one product.
#pragma once

#include <memory>

#include "BackgroundDownloader.h"
#include "Installer.h"
#include "ProductDescription.h"

namespace Morvane::UpdateManager {

// Local and server fields, the installer state with the product's status,
// and a downloader shared by every copy of the record.
struct ProductInfo {
  ProductDescription mDescription;
  Installer mInstaller;
  std::shared_ptr<BackgroundDownloader> mDownloader = std::make_shared<BackgroundDownloader>();
};

}  // namespace Morvane::UpdateManager
