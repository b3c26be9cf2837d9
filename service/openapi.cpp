#include "service/openapi.h"

namespace uhfd {

namespace {
std::string asset(std::string_view name) {
  for (const WebAsset& a : serviceAssets())
    if (a.path == name) return std::string(reinterpret_cast<const char*>(a.data), a.size);
  return "{}";
}
}  // namespace

const std::string& openApiDocument() {
  static const std::string kText = asset("openapi.json");
  return kText;
}

const std::string& eventsSchema() {
  static const std::string kText = asset("events.schema.json");
  return kText;
}

}  // namespace uhfd
