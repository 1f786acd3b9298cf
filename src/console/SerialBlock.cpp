#include "console/SerialBlock.h"

#include <algorithm>

#include "console/JHCISConvertU.h"

namespace jz {

namespace {

// Bookkeeping writes are no rows of the unit: they are left out of the written counts.
template <typename F>
void Uncounted(TConnection& conn, F&& work) {
  const bool counting = conn.CountWrites;
  conn.CountWrites = false;
  try {
    work();
  } catch (...) {
    conn.CountWrites = counting;
    throw;
  }
  conn.CountWrites = counting;
}

}  // namespace

TSerialBlock::TSerialBlock(TJHCISConvertForm& form, std::string name, int64_t blockSize)
    : Form(form), Name(std::move(name)), BlockSize(std::max<int64_t>(1, blockSize)) {}

TSerialBlock::~TSerialBlock() {
  try {
    Release();
  } catch (...) {
  }
}

int64_t TSerialBlock::Next() {
  if (NextNumber > Last) {
    NextNumber = Form.NextSerial(Name);
    Last = NextNumber;
    if (BlockSize > 1) {
      Uncounted(Form.ZConnection1, [&] {
        Form.QueryPacket("update serial set serial_no = serial_no + ? where name = ?",
                         {TValue(BlockSize - 1), TValue(Name)});
      });
      Last = NextNumber + BlockSize - 1;
    }
  }
  return NextNumber++;
}

void TSerialBlock::Release() {
  if (NextNumber > Last) return;
  const int64_t handedOut = NextNumber - 1, reserved = Last;
  NextNumber = 0;
  Last = -1;
  Uncounted(Form.ZConnection1, [&] {
    Form.QueryPacket("update serial set serial_no = ? where name = ? and serial_no = ?",
                     {TValue(handedOut), TValue(Name), TValue(reserved)});
  });
}

}  // namespace jz
