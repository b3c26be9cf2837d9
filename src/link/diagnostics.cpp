// The link diagnostics exports: per-handle link error and transport listener.
#include "link/bridge.h"
#include "uhflink.h"

using uhf::bridgeOf;

int UhfGetLinkError(DeviceHandle handle) noexcept {
  const uhf::Bridge* bridge = bridgeOf(handle);
  return bridge ? bridge->linkError() : UHF_LINK_NO_REPLY;
}

int UhfSetTransportListener(DeviceHandle handle, UhfTransportListener listener,
                            void* context) noexcept {
  uhf::Bridge* bridge = bridgeOf(handle);
  if (bridge == nullptr) return 0;
  bridge->setListener(listener, context);
  return 1;
}
