// The nine bridge operations the link layer is written against, under the names it calls.
// They are our own (never exported) and dispatch to the Bridge behind a handle or, for the
// enumeration calls, to the BridgeRegistry. Every operation returns 0 for success.
#pragma once

#include <cstdint>

namespace uhf {

// The one option of HidUart_GetString the library uses: the USB serial string.
inline constexpr uint32_t kHidUartSerialString = 4;
// Room for a serial string with its NUL, as HidUart_GetString fills it.
inline constexpr uint32_t kSerialStringCapacity = 260;

// Takes this thread's snapshot of the attached bridges; GetString and Open use it.
int HidUart_GetNumDevices(uint32_t* count, uint16_t vid, uint16_t pid);
int HidUart_GetString(uint32_t index, uint16_t vid, uint16_t pid, char* text, uint32_t option);
int HidUart_Open(void** handle, uint32_t index, uint16_t vid, uint16_t pid);
int HidUart_Close(void* handle);
int HidUart_SetUartConfig(void* handle, uint32_t baud, int dataBits, int parity, int stopBits,
                          int flow);
int HidUart_SetTimeouts(void* handle, uint32_t readMs, uint32_t writeMs);
int HidUart_FlushBuffers(void* handle, int transmit, int receive);
int HidUart_Write(void* handle, const uint8_t* bytes, uint32_t count, uint32_t* written);
int HidUart_Read(void* handle, uint8_t* bytes, uint32_t count, uint32_t* got);

// The handle's clock and pause (see Bridge::tickMs).
uint32_t HidUart_TickMs(void* handle);
void HidUart_SleepMs(void* handle, uint32_t ms);

}  // namespace uhf
