/*
 * Tests the QelCrypto helpers: HexToBytes, the Key class that takes key and IV bytes from hex or
 * random data and pads, encrypts and decrypts with AES or DES, BlockCipher, and InputStream
 * objects that read plain or AES-ECB data from a FILE. Each Pad* call allocates its output through
 * two out parameters, which the Output holder frees. Error paths are checked by counting trace
 * messages caught by TraceCapture while ExpectedErrors marks them as wanted. The last test checks
 * that seeding from an unreadable random device ends the process.
 */
#include "Shared/QelCrypto/AesEcbInputStream.h"
#include "Shared/QelCrypto/BlockCipher.h"
#include "Shared/QelCrypto/InputStream.h"
#include "Shared/QelCrypto/Key.h"
#include "Shared/QelCrypto/QelCrypto.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using QelCrypto::Key;

namespace {

// Converts a hex string to half as many bytes; the expectation fails the test if HexToBytes
// converts fewer.
std::vector<unsigned char> Hex(const std::string& hex) {
  std::vector<unsigned char> bytes(hex.size() / 2);
  EXPECT_EQ(HexToBytes(hex.c_str(), bytes.data(), static_cast<int>(bytes.size())),
            static_cast<int>(bytes.size()));
  return bytes;
}

// The output of a Pad* call, freed with the array delete the caller owes.
struct Output {
  unsigned char* bytes = nullptr;
  unsigned int size = 0;
  // Deletes whatever bytes holds, so after a failed call it must be null or an array allocated
  // with new[].
  ~Output() { delete[] bytes; }
  std::vector<unsigned char> Vector() const { return std::vector<unsigned char>(bytes, bytes + size); }
};

}  // namespace

TEST(HexToBytes, Cases) {
  struct Case {
    const char* hex;
    int room;
    int result;
    std::vector<unsigned char> bytes;
  };
  // HexToBytes accepts either letter case, stops at the room given ("abCD" with room 1 gives 1),
  // and returns -1 for an odd length, a non-hex digit, a room of 0 or a null pointer.
  const Case cases[] = {
      {"abCD", 4, 2, {0xAB, 0xCD}},
      {"abCD", 1, 1, {0xAB}},
      {"", 4, 0, {}},
      {"abc", 4, -1, {}},
      {"zz00", 4, -1, {}},
      {"00x0", 4, -1, {0x00}},  // bytes already written stay written
      {"0a", 0, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    // Each byte starts as 0x11, so the checks can tell written bytes from untouched ones; after a
    // success the byte just past the written count must be untouched.
    unsigned char out[4] = {0x11, 0x11, 0x11, 0x11};
    EXPECT_EQ(HexToBytes(c.hex, out, c.room), c.result);
    for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(out[i], c.bytes[i]);
    if (c.result >= 0) {
      EXPECT_EQ(out[c.result], 0x11);
    }
  }
  unsigned char out[1];
  EXPECT_EQ(HexToBytes(nullptr, out, 1), -1);
  EXPECT_EQ(HexToBytes("00", nullptr, 1), -1);
}

// A requested size of 0 or over 64 becomes 64 random bytes, while 16 stays 16; two fresh 64-byte
// keys must differ.
TEST(QelCryptoKey, RandomBytesKeepLengthsUpTo64) {
  Key empty(size_t{0});
  empty.SetKeyWithUpTo64RandomBytes();
  EXPECT_EQ(empty.GetSizeInBytes(), 64u);

  Key sixteen(16);
  std::vector<unsigned char> zeros(16, 0);
  sixteen.SetKeyWithUpTo64RandomBytes();
  ASSERT_EQ(sixteen.GetSizeInBytes(), 16u);
  EXPECT_NE(std::vector<unsigned char>(sixteen.GetBytes(), sixteen.GetBytes() + 16), zeros);

  Key hundred(100);
  hundred.SetKeyWithUpTo64RandomBytes();
  EXPECT_EQ(hundred.GetSizeInBytes(), 64u);

  Key again(size_t{0});
  again.SetKeyWithUpTo64RandomBytes();
  EXPECT_NE(std::memcmp(empty.GetBytes(), again.GetBytes(), 64), 0);
}

TEST(QelCryptoKey, HexConstructors) {
  // 32 hex characters give a 16-byte key, and the second string gives a 16-byte IV the same way.
  Key key("000102030405060708090a0b0c0d0e0f", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
  EXPECT_EQ(key.GetSizeInBytes(), 16u);
  EXPECT_EQ(key.GetBytes()[15], 0x0f);
  EXPECT_EQ(key.GetIvSizeInBytes(), 16u);

  // An odd-length key string leaves the key empty, and then the IV is dropped too, although its
  // string is valid hex.
  Key odd("abc", "00");
  EXPECT_EQ(odd.GetSizeInBytes(), 0u);
  EXPECT_EQ(odd.GetIvSizeInBytes(), 0u);  // no IV without a key
  Key notHex("0g");
  EXPECT_EQ(notHex.GetSizeInBytes(), 0u);
  Key null(static_cast<const char*>(nullptr));
  EXPECT_EQ(null.GetSizeInBytes(), 0u);
}

TEST(QelCryptoKey, AesMatchesTheStandardVectorsAndPads) {
  const std::vector<unsigned char> plain = Hex("00112233445566778899aabbccddeeff");
  struct Case {
    const char* key;
    const char* firstBlock;
  };
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Key key(c.key);
    Output encrypted;
    // A whole 16-byte plain text still gets a full block of padding, so 32 bytes come out.
    ASSERT_TRUE(key.PadEncryptAES(plain.data(), 16, &encrypted.bytes, &encrypted.size));
    ASSERT_EQ(encrypted.size, 32u);
    // With a zero chaining value the first block is the plain cipher.
    EXPECT_EQ(std::vector<unsigned char>(encrypted.bytes, encrypted.bytes + 16), Hex(c.firstBlock));

    Output decrypted;
    // Decrypting the 32 bytes strips the padding block and reports 16.
    ASSERT_TRUE(key.PadDecryptAES(encrypted.bytes, 32, &decrypted.bytes, &decrypted.size));
    EXPECT_EQ(decrypted.size, 16u);
    EXPECT_EQ(std::vector<unsigned char>(decrypted.bytes, decrypted.bytes + 16), plain);
    // The padding block was sixteen 16s: the terminator now sits where it began.
    EXPECT_EQ(decrypted.bytes[16], 0);
    EXPECT_EQ(decrypted.bytes[17], 16);
  }

  Key key("000102030405060708090a0b0c0d0e0f");
  const char* text = "a text that is not whole blocks";
  Output encrypted, decrypted;
  ASSERT_TRUE(key.PadEncryptAES(reinterpret_cast<const unsigned char*>(text), 31, &encrypted.bytes,
                                &encrypted.size));
  // 31 bytes need one padding byte to reach 32.
  EXPECT_EQ(encrypted.size, 32u);
  ASSERT_TRUE(key.PadDecryptAES(encrypted.bytes, encrypted.size, &decrypted.bytes, &decrypted.size));
  EXPECT_EQ(decrypted.size, 31u);
  // EXPECT_STREQ can be used because the decrypted text is followed by a 0 byte, as the padded
  // case above showed at index 16.
  EXPECT_STREQ(reinterpret_cast<char*>(decrypted.bytes), text);
}

TEST(QelCryptoKey, AesRefusals) {
  Key key("000102030405060708090a0b0c0d0e0f");
  TraceCapture capture;
  ExpectedErrors expected({"Invalid function parameters", "Decryption error, ", "Assertion failure <(_sizeInBytes"});
  unsigned char data[32] = {};
  Output out;
  EXPECT_FALSE(key.PadEncryptAES(data, 0, &out.bytes, &out.size));
  EXPECT_EQ(capture.Count("Invalid function parameters"), 1u);
  EXPECT_EQ(out.bytes, nullptr);

  // 17 is not a whole number of 16-byte blocks, and the message carries the size.
  EXPECT_FALSE(key.PadDecryptAES(data, 17, &out.bytes, &out.size));
  EXPECT_EQ(capture.Count("Decryption error, inArrayOctetSize has an invalid size = 17"), 1u);

  Key wrongSize("0001020304");
  EXPECT_FALSE(wrongSize.PadEncryptAES(data, 16, &out.bytes, &out.size));
  // Only 16- and 32-byte keys pass the AES size assertion; this one is 5 bytes.
  EXPECT_EQ(capture.Count("Assertion failure <(_sizeInBytes == (128 / 8)) || (_sizeInBytes == (256 / 8))>"), 1u);

  // An IV that is not one whole block would be read past its end.
  Key shortIv("000102030405060708090a0b0c0d0e0f", "0102");
  EXPECT_FALSE(shortIv.PadEncryptAES(data, 16, &out.bytes, &out.size));

  // Plain texts whose last byte, read as padding, is 0 or 17.
  for (unsigned char last : {0, 17}) {
    unsigned char plain[32] = {};
    plain[15] = last;
    Output encrypted;
    ASSERT_TRUE(key.PadEncryptAES(plain, 32, &encrypted.bytes, &encrypted.size));
    // Clears earlier messages so the count below covers only this round.
    capture.Clear();
    Output decrypted;
    // Set to a non-null value first, so the next check proves a failed decrypt resets the output
    // pointer to null.
    decrypted.bytes = reinterpret_cast<unsigned char*>(1);
    EXPECT_FALSE(key.PadDecryptAES(encrypted.bytes, 16, &decrypted.bytes, &decrypted.size));
    EXPECT_EQ(decrypted.bytes, nullptr);
    EXPECT_EQ(capture.Count("Decryption error, unrecognized padding"), 1u);
  }
}

// With an IV the Key chains across calls, so the same input encrypts differently each time;
// without one every call starts afresh and the outputs match.
TEST(QelCryptoKey, AesChainContinuesOnlyWithAnIv) {
  const unsigned char plain[16] = {'s', 'a', 'm', 'e'};
  Key withIv("000102030405060708090a0b0c0d0e0f", "0fcbe43a4a730a4ac6326f793beae681");
  Output first, second;
  ASSERT_TRUE(withIv.PadEncryptAES(plain, 16, &first.bytes, &first.size));
  ASSERT_TRUE(withIv.PadEncryptAES(plain, 16, &second.bytes, &second.size));
  EXPECT_NE(first.Vector(), second.Vector());
  // The IV now holds the last cipher block of the second call.
  EXPECT_EQ(std::memcmp(withIv.GetIv(), second.bytes + 16, 16), 0);

  Key withoutIv("000102030405060708090a0b0c0d0e0f");
  Output third, fourth;
  ASSERT_TRUE(withoutIv.PadEncryptAES(plain, 16, &third.bytes, &third.size));
  ASSERT_TRUE(withoutIv.PadEncryptAES(plain, 16, &fourth.bytes, &fourth.size));
  EXPECT_EQ(third.Vector(), fourth.Vector());

  // A fresh key with the same IV decrypts what the first call made.
  Key reader("000102030405060708090a0b0c0d0e0f", "0fcbe43a4a730a4ac6326f793beae681");
  Output decrypted;
  ASSERT_TRUE(reader.PadDecryptAES(first.bytes, first.size, &decrypted.bytes, &decrypted.size));
  EXPECT_EQ(std::memcmp(decrypted.bytes, plain, 16), 0);
}

TEST(QelCryptoKey, DesIsStandardCbc) {
  // The classic single-DES example: 0123456789ABCDEF under 133457799BBCDFF1
  // gives 85E813540F0AB405. The chaining value is eight copies of the key's
  // last byte (F1), so that is taken out of the plain text first.
  Key key("133457799BBCDFF1");
  std::vector<unsigned char> plain = Hex("0123456789ABCDEF");
  for (auto& b : plain) b ^= 0xF1;
  Output encrypted;
  ASSERT_TRUE(key.PadEncryptDES(plain.data(), 8, &encrypted.bytes, &encrypted.size));
  // An 8-byte input gets a full 8-byte padding block, giving 16 bytes.
  ASSERT_EQ(encrypted.size, 16u);
  EXPECT_EQ(std::vector<unsigned char>(encrypted.bytes, encrypted.bytes + 8), Hex("85E813540F0AB405"));

  Output decrypted;
  ASSERT_TRUE(key.PadDecryptDES(encrypted.bytes, 16, &decrypted.bytes, &decrypted.size));
  EXPECT_EQ(decrypted.size, 8u);
  EXPECT_EQ(std::vector<unsigned char>(decrypted.bytes, decrypted.bytes + 8), plain);

  TraceCapture capture;
  ExpectedErrors expected({"Encryption method called with invalid args", "Decryption error, inArrayOctetSize",
                           "Assertion failure <"});
  Key sixteen("000102030405060708090a0b0c0d0e0f");
  Output out;
  // A 16-byte key fails the DES size assertion, which needs 8 bytes.
  EXPECT_FALSE(sixteen.PadEncryptDES(plain.data(), 8, &out.bytes, &out.size));
  EXPECT_EQ(capture.Count("Encryption method called with invalid args"), 1u);
  EXPECT_EQ(capture.Count("Assertion failure <_sizeInBytes == (64 / 8)>"), 1u);
  // 12 is not a whole number of 8-byte blocks.
  EXPECT_FALSE(key.PadDecryptDES(encrypted.bytes, 12, &out.bytes, &out.size));
  EXPECT_EQ(capture.Count("Decryption error, inArrayOctetSize has an invalid size = 12"), 1u);
  // A null input fails the argument assertion, which checks both pointers and both sizes.
  EXPECT_FALSE(key.PadEncryptDES(nullptr, 8, &out.bytes, &out.size));
  EXPECT_EQ(capture.Count("Assertion failure <inByteArray && inArrayOctetSize && outByteArray && outArrayOctetSize>"),
            1u);
}

// Each test gets its own temporary file from tmpfile, closed in TearDown.
class CryptoStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    _file = tmpfile();
    ASSERT_NE(_file, nullptr);
  }
  void TearDown() override { fclose(_file); }
  FILE* _file = nullptr;
};

// The plain bytes equal their offsets (0 to 63), so the first byte read shows where a read began.
TEST_F(CryptoStreamTest, AesEcbReadsTheBlocksHoldingThePosition) {
  const std::string hexKey = "000102030405060708090a0b0c0d0e0f";
  std::vector<unsigned char> plain(64);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> encrypted(plain.size());
  QelCrypto::BlockCipher cipher;
  ASSERT_TRUE(cipher.Init(QelCrypto::BlockCipher::ALGORITHM_AES, Hex(hexKey).data(), 16, true));
  ASSERT_TRUE(cipher.Process(plain.data(), encrypted.data(), plain.size()));
  std::string prefix(100, 'p');
  fwrite(prefix.data(), 1, prefix.size(), _file);
  fwrite(encrypted.data(), 1, encrypted.size(), _file);
  // The stream takes the file position at creation, just past the 100 filler bytes, as its offset
  // 0, so SetPosition(20) reads plain bytes 20 to 27.
  fseek(_file, 100, SEEK_SET);

  std::unique_ptr<QelCrypto::InputStream> stream(
      QelCrypto::InputStream::CreateStream(_file, hexKey, QelCrypto::CIPHERTYPE_AES, QelCrypto::CIPHERMODE_ECB));
  ASSERT_NE(stream, nullptr);
  stream->SetPosition(20);
  unsigned char buffer[64] = {};
  ASSERT_EQ(stream->Read(buffer, 8), 8);
  EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 8),
            std::vector<unsigned char>(plain.begin() + 20, plain.begin() + 28));
  // Reading did not move the position.
  ASSERT_EQ(stream->Read(buffer, 8), 8);
  EXPECT_EQ(buffer[0], 20);

  // A range across blocks, and one that runs past the end.
  EXPECT_EQ(stream->Skip(10), 30);
  ASSERT_EQ(stream->Read(buffer, 20), 20);
  EXPECT_EQ(buffer[0], 30);
  EXPECT_EQ(buffer[19], 49);
  stream->SetPosition(60);
  // From 60 only 4 of the 10 bytes exist, so Read returns 4 and the last one is 63.
  EXPECT_EQ(stream->Read(buffer, 10), 4);
  EXPECT_EQ(buffer[3], 63);
  stream->SetPosition(64);
  // At the end, or with a null buffer, Read returns -1.
  EXPECT_EQ(stream->Read(buffer, 10), -1);
  EXPECT_EQ(stream->Read(nullptr, 10), -1);
}

TEST_F(CryptoStreamTest, ClearStreamReadsFromTheFileStartAndBadStreamsFail) {
  std::string content(120, 'c');
  content[0] = 'A';
  fwrite(content.data(), 1, content.size(), _file);
  fseek(_file, 100, SEEK_SET);
  std::unique_ptr<QelCrypto::InputStream> clear(
      QelCrypto::InputStream::CreateStream(_file, "", QelCrypto::CIPHERTYPE_CLEAR, QelCrypto::CIPHERMODE_ECB));
  ASSERT_NE(clear, nullptr);
  char buffer[200];
  // Unlike the AES stream, the clear stream ignores the file position of 100 and reads from byte
  // 0.
  ASSERT_EQ(clear->Read(buffer, 1), 1);
  EXPECT_EQ(buffer[0], 'A');
  // Read did not advance after the 1-byte read, so all 120 bytes of the file are read from the
  // start.
  EXPECT_EQ(clear->Read(buffer, 200), 120);
  clear->SetPosition(120);
  EXPECT_EQ(clear->Read(buffer, 10), -1);

  TraceCapture capture;
  ExpectedErrors expected({"Unsupported cipherstream type", "Assertion failure <"});
  // An AES type with mode value 2 is refused with nullptr and logged with both numbers.
  EXPECT_EQ(QelCrypto::InputStream::CreateStream(_file, "", QelCrypto::CIPHERTYPE_AES,
                                                 static_cast<QelCrypto::CipherMode>(2)),
            nullptr);
  EXPECT_EQ(capture.Count("Unsupported cipherstream type 2, mode 2"), 1u);

  // A short key and a missing file are logged and fail at the first read.
  std::unique_ptr<QelCrypto::InputStream> shortKey(
      QelCrypto::InputStream::CreateStream(_file, "abc", QelCrypto::CIPHERTYPE_AES, QelCrypto::CIPHERMODE_ECB));
  ASSERT_NE(shortKey, nullptr);
  // The odd-length key still yields a stream, but its first read returns -1 and the key-length
  // assertion is logged.
  EXPECT_EQ(shortKey->Read(buffer, 16), -1);
  EXPECT_EQ(capture.Count("Assertion failure <(keyStringSize & 1) == 0>"), 1u);
  std::unique_ptr<QelCrypto::InputStream> noFile(
      QelCrypto::InputStream::CreateStream(nullptr, "", QelCrypto::CIPHERTYPE_CLEAR, QelCrypto::CIPHERMODE_ECB));
  // A null FILE also yields a stream; its read returns -1 and the file assertion is logged.
  EXPECT_EQ(noFile->Read(buffer, 16), -1);
  EXPECT_EQ(capture.Count("Assertion failure <f && (type == CIPHERTYPE_CLEAR)>"), 1u);
}

TEST(QelCryptoInit, UnreadableRandomDeviceEndsTheProcess) {
  // The threadsafe style runs each EXPECT_EXIT child by starting the test again from its
  // beginning, which the comment below relies on.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Called twice in a row, so a repeated initialisation must return normally.
  QelCrypto::CryptoLibInit();
  QelCrypto::CryptoLibInit();
  // A folder opens but cannot be read, like a broken device; nothing can be
  // below a file. No temporary folder: each death test's child runs the test
  // again from its start, and one it made would outlive it.
  EXPECT_EXIT(QelCrypto::SeedRandomFromDevice("/"), testing::ExitedWithCode(255), "");
  EXPECT_EXIT(QelCrypto::SeedRandomFromDevice("/dev/null/missing"), testing::ExitedWithCode(255), "");
}
