// Every export that parses a reply, fed arbitrary reply bytes through the scripted bridge.
// The input picks the export and its arguments; the rest is what the "reader" sends. Caller
// buffers sit between guard bytes checked after each call; the result must be 0 or 1; an
// export that failed must leave its data out-arguments as they were.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "support/scripted_bridge.h"
#include "uhflink.h"

namespace {

constexpr uint8_t kFill = 0xA5;
constexpr size_t kGuard = 16;

// A caller buffer of exactly `size` bytes with guard bytes around it.
class Out {
 public:
  explicit Out(size_t size) : size_(size), bytes_(size + 2 * kGuard, kFill) {}
  unsigned char* get() { return bytes_.data() + kGuard; }
  bool guardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kFill || bytes_[kGuard + size_ + i] != kFill) return false;
    }
    return true;
  }
  bool untouched() const {
    for (uint8_t byte : bytes_) {
      if (byte != kFill) return false;
    }
    return true;
  }

 private:
  size_t size_;
  std::vector<uint8_t> bytes_;
};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  // A TagIdentity argument: its length follows from its first byte, the rest is filler.
  std::array<unsigned char, 64> identity() {
    std::array<unsigned char, 64> id{};
    id.fill(0x11);
    id[0] = byte();
    return id;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

struct Call {
  DeviceHandle handle;
  Input& in;
  int crc;
};

// One fuzzed call: sets up its buffers, runs the export; returns the result and lists the
// buffers that must be unchanged when the export failed.
struct Outcome {
  int result;
  std::vector<Out*> keptOnFailure;
  std::vector<Out*> all;
};

using Case = std::function<void(Call&, std::vector<Out>&, Outcome&)>;

// Buffers live in a vector sized up front, so pointers into it stay valid.
Out* add(std::vector<Out>& outs, Outcome& outcome, size_t size, bool keptOnFailure) {
  outs.emplace_back(size);
  Out* out = &outs.back();
  outcome.all.push_back(out);
  if (keptOnFailure) outcome.keptOnFailure.push_back(out);
  return out;
}

const unsigned char kPassword[4] = {0, 0, 0, 0};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        Out* pa = add(o, r, 1, true);
        r.result = UhfGetPaStatus(c.handle, pa->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        Out* power = add(o, r, 1, true);
        r.result = UhfGetPower(c.handle, power->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        Out* f[6];
        for (int i = 0; i < 6; ++i)
          f[i] = add(o, r, i == 2 ? 2 : 1, true);
        r.result = UhfGetFrequency(c.handle, f[0]->get(), f[1]->get(), f[2]->get(), f[3]->get(),
                                   f[4]->get(), f[5]->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const int address = c.in.byte() * 2;
        const int length = c.in.byte();
        Out* status = add(o, r, 1, false);
        Out* data = add(o, r, length == 0 ? size_t(512 - address) : size_t(length), true);
        r.result = UhfGetRegister(c.handle, address, length, status->get(), data->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        Out* head = add(o, r, 6, true);
        Out* tail = add(o, r, 3, true);
        r.result = UhfGetVersion(c.handle, head->get(), tail->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        Out* uid = add(o, r, 12, true);
        r.result = UhfGetReaderUID(c.handle, uid->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        Out* len = add(o, r, 1, true);
        Out* id = add(o, r, 64, true);
        r.result = UhfReadInventory(c.handle, len->get(), id->get());
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        Out* len = add(o, r, 1, true);
        Out* id = add(o, r, 64, true);
        r.result = UhfInventorySingleTag(c.handle, len->get(), id->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        Out* antenna = add(o, r, 1, true);
        Out* len = add(o, r, 1, true);
        Out* id = add(o, r, 64, true);
        r.result = UhfReadInventoryFromMultiAnt(c.handle, antenna->get(), len->get(), id->get());
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        Out* setting = add(o, r, 1, true);
        r.result = UhfGetMultiANT(c.handle, setting->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        Out* result = add(o, r, 1, true);
        r.result = UhfCheckANT(c.handle, result->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const bool multiAnt = c.in.byte() & 1;
        Out* antenna = add(o, r, 1, true);
        Out* status = add(o, r, 1, true);
        Out* firstLen = add(o, r, 2, true);
        Out* first = add(o, r, 2048, true);
        Out* secondLen = add(o, r, 2, true);
        Out* second = add(o, r, 2048, true);
        Out* id = add(o, r, 64, true);
        Out* idLen = add(o, r, 1, true);
        r.result =
            multiAnt
                ? UhfGetDataFromMultiAnt(c.handle, antenna->get(), status->get(), firstLen->get(),
                                         first->get(), secondLen->get(), second->get(), id->get(),
                                         idLen->get())
                : UhfGetDataFromMultiTag(c.handle, status->get(), firstLen->get(), first->get(),
                                         secondLen->get(), second->get(), id->get(), idLen->get());
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const unsigned char pointer[2] = {c.in.byte(), c.in.byte()};
        const int words = c.in.byte();
        const auto id = c.in.identity();
        Out* data = add(o, r, size_t(words) * 2, true);
        Out* error = add(o, r, 1, false);
        r.result = UhfReadDataByEPC(c.handle, kPassword, 3, pointer, words, id.data(), data->get(),
                                    error->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const unsigned char pointer[2] = {c.in.byte(), c.in.byte()};
        const int words = c.in.byte();
        Out* data = add(o, r, size_t(words) * 2, true);
        Out* id = add(o, r, 64, true);
        Out* idLen = add(o, r, 1, true);
        Out* error = add(o, r, 1, false);
        r.result = UhfReadDataFromSingleTag(c.handle, kPassword, 2, pointer, words, data->get(),
                                            id->get(), idLen->get(), error->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const unsigned char pointer[2] = {c.in.byte(), c.in.byte()};
        const bool single = c.in.byte() & 1;
        const auto tag = c.in.identity();
        Out* len = add(o, r, 2, true);
        Out* data = add(o, r, 2048, true);
        Out* id = add(o, r, 64, true);
        Out* idLen = add(o, r, 1, true);
        Out* error = add(o, r, 1, false);
        r.result = single ? UhfReadMaxDataFromSingleTag(c.handle, kPassword, 3, pointer, len->get(),
                                                        data->get(), id->get(), idLen->get(),
                                                        error->get(), c.crc)
                          : UhfReadMaxDataByEPC(c.handle, kPassword, 3, pointer, tag.data(),
                                                len->get(), data->get(), error->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const unsigned char pointer[2] = {c.in.byte(), c.in.byte()};
        const int words = c.in.byte() % 64;
        const std::vector<unsigned char> payload(size_t(words) * 2 + 1, 0x42);
        Out* id = add(o, r, 64, true);
        Out* idLen = add(o, r, 1, true);
        Out* error = add(o, r, 1, false);
        r.result = UhfWriteDataToSingleTag(c.handle, kPassword, 3, pointer, words, payload.data(),
                                           id->get(), idLen->get(), error->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const unsigned char pointer[2] = {c.in.byte(), c.in.byte()};
        const int words = c.in.byte();
        const bool epcBank = c.in.byte() & 1;
        const auto tag = c.in.identity();
        const std::vector<unsigned char> payload(size_t(words) * 2 + 1, 0x42);
        Out* error = add(o, r, 1, false);
        Out* writeStatus = add(o, r, 1, false);
        Out* written = add(o, r, 1, false);
        Out* newId = add(o, r, 64, false);
        r.result = UhfBlockWriteDataByEPC(c.handle, kPassword, epcBank ? 1 : 3, pointer, words,
                                          tag.data(), payload.data(), error->get(),
                                          writeStatus->get(), written->get(), newId->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const unsigned char pointer[2] = {c.in.byte(), c.in.byte()};
        const int words = c.in.byte();
        const std::vector<unsigned char> payload(size_t(words) * 2 + 1, 0x42);
        Out* id = add(o, r, 64, false);
        Out* idLen = add(o, r, 1, false);
        Out* writeStatus = add(o, r, 1, false);
        Out* error = add(o, r, 1, false);
        Out* written = add(o, r, 1, false);
        r.result = UhfBlockWriteDataToSingleTag(
            c.handle, kPassword, 3, pointer, words, payload.data(), id->get(), idLen->get(),
            writeStatus->get(), error->get(), written->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const int words = c.in.byte() % 40;
        const bool single = c.in.byte() & 1;
        const auto tag = c.in.identity();
        const std::vector<unsigned char> epc(size_t(words) * 2 + 1, 0x42);
        Out* id = add(o, r, 64, false);
        Out* idLen = add(o, r, 1, false);
        Out* writeStatus = add(o, r, 1, false);
        Out* error = add(o, r, 1, false);
        Out* written = add(o, r, 1, false);
        r.result = single ? UhfBlockWriteEPCToSingleTag(c.handle, kPassword, words, epc.data(),
                                                        id->get(), idLen->get(), writeStatus->get(),
                                                        error->get(), written->get(), c.crc)
                          : UhfBlockWriteEPCByEPC(c.handle, kPassword, words, tag.data(),
                                                  epc.data(), error->get(), writeStatus->get(),
                                                  written->get(), id->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const unsigned char pointer[2] = {c.in.byte(), c.in.byte()};
        const unsigned char payload[3] = {c.in.byte(), c.in.byte(), c.in.byte()};
        const int which = c.in.byte() % 3;
        Out* id = add(o, r, 64, true);
        Out* error = add(o, r, 1, false);
        if (which == 0) {
          r.result = UhfEraseDataFromSingleTag(c.handle, kPassword, 3, pointer, c.in.byte(),
                                               id->get(), error->get(), c.crc);
        } else if (which == 1) {
          r.result =
              UhfLockMemFromSingleTag(c.handle, kPassword, payload, id->get(), error->get(), c.crc);
        } else {
          r.result = UhfKillSingleTag(c.handle, kPassword, id->get(), error->get(), c.crc);
        }
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        Out* status = add(o, r, 1, false);
        Out* filter = add(o, r, 41, true);
        r.result = UhfReadFilterByIndex(c.handle, status->get(), filter->get());
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        unsigned char apdu[64];
        const int length = c.in.byte() % 64;
        for (int i = 0; i < length; ++i)
          apdu[i] = c.in.byte();
        const int le = length >= 5 ? apdu[length - 1] : 0;
        Out* response = add(o, r, 256 > le ? 256 : size_t(le), false);
        Out* sw1 = add(o, r, 1, false);
        Out* sw2 = add(o, r, 1, false);
        Out* status = add(o, r, 1, false);
        int responseLength = -1;
        r.result = UhfSetSAM(c.handle, apdu, length, response->get(), &responseLength, sw1->get(),
                             sw2->get(), status->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const unsigned char apdu[5] = {0x00, 0xB0, 0x00, 0x00, 0x10};
        Out* sw1 = add(o, r, 1, false);
        Out* sw2 = add(o, r, 1, false);
        Out* status = add(o, r, 1, false);
        r.result = (c.in.byte() & 1) ? UhfGetInfoSAMtoSRA(c.handle, apdu, 5, sw1->get(), sw2->get(),
                                                          status->get(), c.crc)
                                     : UhfGetInfoSAMtoSRB(c.handle, apdu, 5, sw1->get(), sw2->get(),
                                                          status->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        Out* sr = add(o, r, 80, true);
        Out* status = add(o, r, 1, false);
        r.result = UhfGetSR(c.handle, c.in.byte(), sr->get(), status->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const unsigned char pointer[2] = {c.in.byte(), c.in.byte()};
        const int words = c.in.byte();
        const bool single = c.in.byte() & 1;
        const auto tag = c.in.identity();
        Out* a = add(o, r, 64, false);
        Out* b = add(o, r, 1, false);
        Out* d = add(o, r, 1, false);
        Out* e = add(o, r, 1, false);
        Out* f = add(o, r, 64, false);
        r.result =
            single ? UhfWriteSRtoTagSingle(c.handle, kPassword, 3, pointer, words, 1, 2, 3,
                                           a->get(), b->get(), d->get(), e->get(), f->get(), c.crc)
                   : UhfWriteSRtoTagByEPC(c.handle, kPassword, 3, pointer, words, tag.data(), 1, 2,
                                          3, b->get(), d->get(), e->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const unsigned char rn[4] = {1, 2, 3, 4};
        Out* status = add(o, r, 1, false);
        const int step = c.in.byte() % 3;
        r.result = step == 0   ? UhfUpdateSendRN32(c.handle, rn, status->get(), c.crc)
                   : step == 1 ? UhfUpdateSendSize(c.handle, status->get(), rn, c.crc)
                               : UhfUpdateCommit(c.handle, status->get(), c.crc);
      },
      // Exports whose only results are the status or error code they judge from the reply.
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const unsigned char data[4] = {1, 2, 3, 4};
        Out* status = add(o, r, 1, false);
        r.result =
            UhfSetRegister(c.handle, c.in.byte() * 2, c.in.byte() % 5, data, status->get(), c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        unsigned char record[41] = {};
        for (unsigned char& b : record)
          b = c.in.byte();
        Out* status = add(o, r, 1, false);
        const int index = c.in.byte();
        switch (c.in.byte() % 4) {
          case 0:
            r.result = UhfAddFilter(c.handle, record, status->get(), c.crc);
            break;
          case 1:
            r.result = UhfDeleteFilterByIndex(c.handle, index, status->get(), c.crc);
            break;
          case 2:
            r.result = UhfStartGetFilterByIndex(c.handle, index, 1, status->get(), c.crc);
            break;
          default:
            r.result = UhfSelectFilterByIndex(c.handle, index, 1, status->get(), c.crc);
            break;
        }
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const unsigned char pointer[2] = {c.in.byte(), c.in.byte()};
        const unsigned char payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        const int which = c.in.byte() % 4;
        const auto tag = c.in.identity();
        Out* error = add(o, r, 1, false);
        switch (which) {
          case 0:
            r.result = UhfWriteDataByEPC(c.handle, kPassword, 3, pointer, 4, tag.data(), payload,
                                         error->get(), c.crc);
            break;
          case 1:
            r.result = UhfEraseDataByEPC(c.handle, kPassword, 3, pointer, 4, tag.data(),
                                         error->get(), c.crc);
            break;
          case 2:
            r.result =
                UhfLockMemByEPC(c.handle, kPassword, payload, tag.data(), error->get(), c.crc);
            break;
          default:
            r.result = UhfKillTagByEPC(c.handle, kPassword, tag.data(), error->get(), c.crc);
            break;
        }
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const int which = c.in.byte() % 5;
        const int withParameter = c.in.byte() & 1;
        const int parameter = c.in.byte();
        Out* status = add(o, r, 1, false);
        if (which == 0) {
          r.result = UhfStartInventory(c.handle, withParameter, parameter, c.crc);
        } else if (which == 1) {
          r.result = UhfStartInventoryForMultiAnt(c.handle, withParameter, parameter, c.crc);
        } else if (which == 2) {
          r.result = UhfSetTransparentTransfer(c.handle, withParameter, status->get(), c.crc);
        } else if (which == 3) {
          r.result = UhfStopOperation(c.handle, c.crc);
        } else {
          r.result = UhfGetPaStatus(c.handle, status->get(), c.crc);
        }
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        const unsigned char pointer[2] = {c.in.byte(), c.in.byte()};
        unsigned char extra[6];
        for (unsigned char& b : extra)
          b = c.in.byte();
        const int option = c.in.byte();
        (void)o;
        r.result = (option & 0x80)
                       ? UhfStartReadDataForMultiAnt(c.handle, kPassword, 3, pointer, c.in.byte(),
                                                     option, extra, c.crc)
                       : UhfStartReadDataFromMultiTag(c.handle, kPassword, 3, pointer, c.in.byte(),
                                                      option, extra, c.crc);
      },
      [](Call& c, std::vector<Out>& o, Outcome& r) {
        std::vector<unsigned char> block(size_t(c.in.byte()) * 8 + 1, 0x42);
        Out* status = add(o, r, 1, false);
        r.result = UhfUpdateSendData(c.handle, status->get(), 0, c.in.byte(), int(block.size() - 1),
                                     block.data(), c.crc);
      },
      // The exports with no out-argument at all: only the result and the link error.
      [](Call& c, std::vector<Out>&, Outcome& r) {
        const unsigned char freq23[2] = {c.in.byte(), c.in.byte()};
        const unsigned char setting[1] = {c.in.byte()};
        const int a = c.in.byte(), b = c.in.byte();
        switch (c.in.byte() % 7) {
          case 0:
            r.result = UhfSetPower(c.handle, a, b, c.crc);
            break;
          case 1:
            r.result = UhfSetFrequency(c.handle, a, b, freq23, a, b, a, c.crc);
            break;
          case 2:
            r.result = UhfResetRegister(c.handle, c.crc);
            break;
          case 3:
            r.result = UhfSaveRegister(c.handle, c.crc);
            break;
          case 4:
            r.result = UhfEnterSleepMode(c.handle, c.crc);
            break;
          case 5:
            r.result = UhfChooseANT(c.handle, a, c.crc);
            break;
          default:
            r.result = UhfSetMultiANT(c.handle, setting, c.crc);
            break;
        }
      },
  };
  return table;
}

}  // namespace

// The first kArgumentBytes of an input are the export's choice and arguments; the rest is the
// reply stream, so that a mutation of one never shifts the other.
constexpr size_t kArgumentBytes = 24;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t argumentBytes = size < kArgumentBytes ? size : kArgumentBytes;
  Input in(data, argumentBytes);
  const auto& table = cases();
  const size_t which = in.byte() % table.size();
  const int crc = in.byte() & 1;
  uhf::test::ScriptedBridge bridge;
  bridge.queue(std::vector<uint8_t>(data + argumentBytes, data + size));
  Call call{bridge.handle(), in, crc};
  std::vector<Out> outs;
  outs.reserve(16);
  Outcome outcome{-1, {}, {}};
  table[which](call, outs, outcome);
  if (outcome.result != 0 && outcome.result != 1) std::abort();
  const int linkError = UhfGetLinkError(bridge.handle());
  if (linkError < UHF_LINK_OK || linkError > UHF_LINK_BUSY) std::abort();
  if (outcome.result == 1 && linkError != UHF_LINK_OK) std::abort();
  for (const Out* out : outcome.all) {
    if (!out->guardsIntact()) std::abort();
  }
  if (outcome.result == 0) {
    for (const Out* out : outcome.keptOnFailure) {
      if (!out->untouched()) std::abort();
    }
  }
  return 0;
}
