// The web console's files, compiled into the daemon (generated from web/ at build time).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace uhfd {

struct WebAsset {
  std::string_view path;  // "index.html", "js/app.js"
  const unsigned char* data;
  size_t size;
};

std::span<const WebAsset> webAssets();

}  // namespace uhfd
