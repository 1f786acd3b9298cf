#include "console/SerialBlock.h"

#include <algorithm>

#include "console/JHCISConvertU.h"

namespace jz {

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
    NextNumber = Form.AskSerial(Name);
    Last = NextNumber;
    if (BlockSize > 1) {
      Run("update serial set serial_no = serial_no + ? where name = ?",
          {TValue(BlockSize - 1), TValue(Name)});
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
  Run("update serial set serial_no = ? where name = ? and serial_no = ?",
      {TValue(handedOut), TValue(Name), TValue(reserved)});
}

// Bookkeeping writes are no rows of the unit: they are left out of the written counts. They are
// the block's own: they do not end the blocks as other statements naming serial do.
void TSerialBlock::Run(const std::string& sql, const std::vector<TValue>& params) {
  TConnection& conn = Form.ZConnection1;
  struct TRestore {
    TConnection& Conn;
    bool& InBlock;
    const bool Counting, WasInBlock;
    ~TRestore() {
      Conn.CountWrites = Counting;
      InBlock = WasInBlock;
    }
  } restore{conn, Form.InSerialBlock, conn.CountWrites, Form.InSerialBlock};
  conn.CountWrites = false;
  Form.InSerialBlock = true;
  Form.QueryPacket(sql, params);
}

}  // namespace jz
