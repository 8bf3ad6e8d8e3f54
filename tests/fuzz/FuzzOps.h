// The fuzzers' operation streams: an input read as records of [operation byte][argument byte, when the
// layout has one][length, 1 or 2 bytes little-endian][body]. A length is multiplied by the layout's
// scale and cut to what is left, so that every input is a valid stream and the fuzzer controls every
// body byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/TovikBytes.h"

namespace tovik::test {

struct TFuzzOpLayout {
  bool HasArg = false;              // a second byte before the length
  std::size_t LengthBytes = 2;      // 1 or 2
  std::size_t LengthScale = 1;      // the body is length x scale bytes (before the cut)
};

struct TFuzzOp {
  std::uint8_t Code = 0;
  std::uint8_t Arg = 0;             // 0 when the layout has none
  TByteView Body;
};

class TFuzzOps {
 public:
  TFuzzOps(const std::uint8_t* AData, std::size_t ASize, TFuzzOpLayout ALayout = {})
      : FData(AData), FSize(ASize), FLayout(ALayout) {}
  // The next record; false when too few bytes are left for a record's head.
  bool Next(TFuzzOp& AOp) {
    const std::size_t head = 1 + (FLayout.HasArg ? 1 : 0) + FLayout.LengthBytes;
    if (FSize - FPos < head) return false;
    const std::uint8_t* p = FData + FPos;
    AOp.Code = p[0];
    AOp.Arg = FLayout.HasArg ? p[1] : 0;
    const std::uint8_t* l = p + head - FLayout.LengthBytes;
    const std::size_t length = FLayout.LengthBytes == 2 ? GetU16LE(l) : l[0];
    FPos += head;
    const std::size_t len = std::min(length * FLayout.LengthScale, FSize - FPos);
    AOp.Body = TByteView(FData + FPos, len);
    FPos += len;
    return true;
  }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  TFuzzOpLayout FLayout;
  std::size_t FPos = 0;
};

}  // namespace tovik::test
