// Sets an access password, locks the user bank with it, and shows that a write without the
// password is refused while one with it goes through. Then it unlocks the tag and clears the
// password again, so that it leaves the tag as it found it and can run again.
//   example_lock [LOCATOR]
#include <array>
#include <iostream>

#include "uhflink.hpp"

int main(int argc, char** argv) try {
  uhf::Reader reader(argc > 1 ? argv[1] : "sim");
  uhf::Tag tag = reader.inventorySingle();
  const uhf::Password secret = uhf::password(0x12345678);

  // The access password lives in Reserved memory, words 2 and 3.
  reader.write(tag, uhf::Bank::Reserved, 2, secret);
  auto payload =
      uhf::lockPayload(uhf::LockAction::Keep, uhf::LockAction::Lock, uhf::LockAction::Keep,
                       uhf::LockAction::Keep, uhf::LockAction::Lock);
  reader.lock(tag, payload, secret);
  std::cout << "locked " << tag.epcHex() << '\n';

  const std::array<uint8_t, 2> word = {0xBE, 0xEF};
  try {
    reader.write(tag, uhf::Bank::User, 0, word);
  } catch (const uhf::TagError& e) {
    std::cout << "without the password: " << e.what() << '\n';
  }
  reader.write(tag, uhf::Bank::User, 0, word, secret);
  std::cout << "with the password: written\n";

  // Back as it was: both fields unlocked, then the password cleared (which the unlocked
  // field now allows).
  reader.lock(
      tag,
      uhf::lockPayload(uhf::LockAction::Keep, uhf::LockAction::Unlock, uhf::LockAction::Keep,
                       uhf::LockAction::Keep, uhf::LockAction::Unlock),
      secret);
  reader.write(tag, uhf::Bank::Reserved, 2, uhf::Password{}, secret);
  std::cout << "unlocked and the password cleared\n";
  return 0;
} catch (const uhf::Error& e) {
  std::cerr << e.what() << '\n';
  return 1;
}
