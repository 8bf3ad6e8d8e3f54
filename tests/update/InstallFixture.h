// A program file and a checked new build beside it in a folder of their own, for the install tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/TovikFiles.h"
#include "crypto/TovikCrypto.h"
#include "update/TovikUpdate.h"

namespace tovik::test {

inline std::string ReadFile(const std::string& path) {
  std::string out;
  ReadWholeFile(path, out, 1 << 30);
  return out;
}

class InstallFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tovik-inst-XXXXXX";
    Dir = ::mkdtemp(tmpl);
    Program = Dir + "/tovik";
    Ready = Dir + "/ready";
    WriteFileAtomic(Program, Old, kProgramMode);
    WriteFileAtomic(Ready, New, kPrivateMode);
    Info = TUpdateInfo{413, static_cast<std::int64_t>(New.size()), AsciiLower(BytesToHex(Sha256(Utf8Bytes(New)))),
                       "https://x/y"};
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  std::string Dir, Program, Ready;
  std::string Old = std::string(100'000, 'o');
  std::string New = std::string(150'000, 'n');
  TUpdateInfo Info;
};

}  // namespace tovik::test
