// The documents the daemon serves about itself, compiled in from service/schema/.
#pragma once

#include <span>
#include <string>

#include "service/web_assets.h"

namespace uhfd {

std::span<const WebAsset> serviceAssets();
// The OpenAPI 3 document (schema/openapi.json) and the events' JSON Schema.
const std::string& openApiDocument();
const std::string& eventsSchema();

}  // namespace uhfd
