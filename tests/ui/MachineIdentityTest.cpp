/*
 * Tests how AppUtils builds this machine's identity from three parts: a hardware address chosen
 * from the network interfaces, a raw string from a disk UUID, and their HMAC-SHA-256 hash. Each
 * source is fed in either through a pure chooser function or through the process-wide hooks
 * machineIdFiles, diskUuidFolder and listInterfaceAddresses. The tests point those hooks at
 * temporary files and reset them at the end. When no interface or disk UUID qualifies, the first
 * valid machine-id file stands in, either turned into an address or used as the raw string.
 * Reference hashes come from the openssl command line.
 */
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/ui/AppUtils.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

namespace {

// Builds an interface from a name, copying the given bytes in order into its address field.
AppUtils::NetworkInterface Interface(const std::string& name, std::vector<unsigned char> address) {
  AppUtils::NetworkInterface interface;
  interface.name = name;
  std::copy(address.begin(), address.end(), interface.address);
  return interface;
}

TEST(MachineIdentity, ThePreferredInterfaceGivesTheUnhashedIdentifier) {
  auto lo = Interface("lo", {0, 0, 0, 0, 0, 0});
  auto vmware = Interface("eth0", {0x00, 0x50, 0x56, 0x12, 0x34, 0x56});
  auto local = Interface("eth0", {0x02, 0x42, 0xAC, 0x11, 0x00, 0x02});
  auto wlan = Interface("wlan0", {0x3C, 0xA9, 0xF4, 0x01, 0x02, 0x03});
  auto eth1 = Interface("eth1", {0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xCC});
  auto docker = Interface("docker0", {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C});
  // Preference goes by name, so eth1 wins over wlan0 even though it comes second. lo and docker0
  // qualify in no row. checkingDisabled lets the virtual adapter through but never a locally
  // administered address. Results are upper-case bytes separated by colons.
  struct Row {
    const char* name;
    std::vector<AppUtils::NetworkInterface> interfaces;
    bool checkingDisabled;
    const char* expected;
  } rows[] = {
      {"virtual adapter refused", {lo, vmware}, false, ""},
      {"virtual adapter taken when checking is off", {lo, vmware}, true, "00:50:56:12:34:56"},
      {"locally administered never counts", {local}, true, ""},
      {"name prefix order beats list order", {wlan, eth1}, false, "00:1B:21:AA:BB:CC"},
      {"wireless alone", {lo, wlan}, false, "3C:A9:F4:01:02:03"},
      {"no qualifying name", {lo, docker}, false, ""},
      {"nothing", {}, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(AppUtils::ChooseInterfaceAddress(row.interfaces, row.checkingDisabled).toStdString(), row.expected);
  }
}

TEST(MachineIdentity, ThePreferredPartitionGivesTheRawString) {
  // A device on the preference list wins over one that is not on it, and between two listed
  // devices the list's order decides: xvda2 beats sdb1 even though the map sorts sdb1 first.
  struct Row {
    const char* name;
    std::map<std::string, std::string> uuids;
    const char* expected;
  } rows[] = {
      {"first preferred device", {{"dm-0", "uuid-dm"}, {"sda1", "uuid-sda"}}, "uuid-sda"},
      {"a later preference", {{"xvda2", "uuid-x"}, {"sdb1", "uuid-b"}}, "uuid-x"},
      {"no preferred device", {{"nvme0n1p1", "uuid-nvme"}}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(AppUtils::ChooseDiskUuid(row.uuids), row.expected);
  }
}

TEST(MachineIdentity, DiskLinksMapDevicesToUuids) {
  TempFolder folder;
  // Links are named by UUID and point at ../../device; the device is taken from the link target,
  // and dm-0.x maps to dm-0.
  ASSERT_EQ(symlink("../../sda1", folder.File("1111-aaaa").c_str()), 0);
  ASSERT_EQ(symlink("../../dm-0.x", folder.File("2222-bbbb").c_str()), 0);
  // A plain file is not a link and is skipped.
  std::ofstream(folder.File("not-a-link")) << "x";
  auto uuids = AppUtils::ReadDiskUuids(folder.Path());
  std::map<std::string, std::string> expected = {{"sda1", "1111-aaaa"}, {"dm-0", "2222-bbbb"}};
  EXPECT_EQ(uuids, expected);
  // A missing folder yields an empty map rather than an error.
  EXPECT_TRUE(AppUtils::ReadDiskUuids(folder.File("missing")).empty());
}

TEST(MachineIdentity, MachineIdFilesAreReadInOrder) {
  TempFolder folder;
  // The bad file is not hex and the short one has too few digits, so both are skipped; the good
  // one is upper case and comes back lower-cased.
  std::ofstream(folder.File("bad")) << "not-a-machine-id\n";
  std::ofstream(folder.File("short")) << "3d1219c7\n";
  std::ofstream(folder.File("good")) << "3D1219C7C4C5404AAA1F6D2A48ADFDA4\n";
  std::ofstream(folder.File("other")) << "00000000000000000000000000000001\n";
  struct Row {
    std::vector<std::string> files;
    const char* expected;
  } rows[] = {
      {{folder.File("missing"), folder.File("good")}, "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {{folder.File("bad"), folder.File("short"), folder.File("other")}, "00000000000000000000000000000001"},
      {{folder.File("good"), folder.File("other")}, "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {{folder.File("bad"), folder.File("missing")}, ""},
  };
  // Missing, malformed and short files are passed over. The first valid file in list order wins,
  // and when none is valid the result is an empty string.
  for (const Row& row : rows) EXPECT_EQ(AppUtils::ReadMachineId(row.files), row.expected);
  // Marked locally administered and not a group address.
  EXPECT_EQ(AppUtils::AddressFromMachineId("3d1219c7c4c5404aaa1f6d2a48adfda4").toStdString(), "3E:12:19:C7:C4:C5");
  // The first six bytes become the address, with bit 0x02 of the first byte set and bit 0x01
  // cleared, so 0x3d becomes 0x3E; an empty id gives no address.
  EXPECT_EQ(AppUtils::AddressFromMachineId("").toStdString(), "");
}

// The machine id stands in only for a source that is missing; where the
// partition exists its UUID is used as it is, and the disk error is told
// once per process.
TEST(MachineIdentity, TheMachineIdStandsInForAMissingPartition) {
  TempFolder folder;
  std::ofstream(folder.File("machine-id")) << "3d1219c7c4c5404aaa1f6d2a48adfda4\n";
  mkdir(folder.File("by-uuid").c_str(), 0700);
  ASSERT_EQ(symlink("../../nvme0n1p1", folder.File("by-uuid/9999-nvme").c_str()), 0);
  // These hooks are process-wide; the test resets them to the system paths at the end, so later
  // tests read the real machine.
  AppUtils::machineIdFiles = {folder.File("machine-id")};

  std::string raw;
  // With no UUID folder, the machine id becomes the raw string; a null out pointer makes the call
  // fail.
  AppUtils::diskUuidFolder = folder.File("no-such-folder");
  EXPECT_TRUE(AppUtils::GetHashedIdentifierRawString(&raw));
  EXPECT_EQ(raw, "3d1219c7c4c5404aaa1f6d2a48adfda4");
  EXPECT_FALSE(AppUtils::GetHashedIdentifierRawString(nullptr));

  // A folder that holds only a device outside the preference list also falls back to the machine
  // id, logging the failure and the device it saw.
  AppUtils::diskUuidFolder = folder.File("by-uuid");
  {
    ExpectedErrors expected({"Could not find appropriate disk uuid.", "DeviceID=nvme0n1p1 uuid=9999-nvme"});
    raw.clear();
    EXPECT_TRUE(AppUtils::GetHashedIdentifierRawString(&raw));
    EXPECT_EQ(raw, "3d1219c7c4c5404aaa1f6d2a48adfda4");
    EXPECT_EQ(expected.Seen(), 2u);
  }
  // The second call logs nothing about the disk UUID, because the error is reported once per
  // process.
  TraceCapture again;
  EXPECT_TRUE(AppUtils::GetHashedIdentifierRawString(&raw));
  EXPECT_EQ(again.Count("disk uuid"), 0u);

  ASSERT_EQ(symlink("../../sda1", folder.File("by-uuid/1111-sda").c_str()), 0);
  // Once a preferred device appears, its UUID is used instead of the machine id, so the folder is
  // read again on every call.
  EXPECT_TRUE(AppUtils::GetHashedIdentifierRawString(&raw));
  EXPECT_EQ(raw, "1111-sda");

  AppUtils::machineIdFiles = {folder.File("no-machine-id")};
  AppUtils::diskUuidFolder = folder.File("no-such-folder");
  // With neither source, the raw string is emptied and the call fails; GetHashedMachineIdentifier
  // then fails too and clears its output.
  EXPECT_FALSE(AppUtils::GetHashedIdentifierRawString(&raw));
  EXPECT_EQ(raw, "");
  {
    ExpectedErrors expected("Could not find raw string");
    QString hashed = "left over";
    EXPECT_FALSE(AppUtils::GetHashedMachineIdentifier(hashed));
    EXPECT_TRUE(hashed.isEmpty());
  }
  AppUtils::diskUuidFolder = "/dev/disk/by-uuid";
  AppUtils::machineIdFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

// A machine whose list of interfaces cannot be read is one without a
// qualifying interface: its machine id, from the first file that holds
// one, stands for the address; only without one is the identity missing.
TEST(MachineIdentity, TheMachineIdStandsInWhenTheInterfacesCannotBeListed) {
  TempFolder folder;
  std::ofstream(folder.File("machine-id")) << "3d1219c7c4c5404aaa1f6d2a48adfda4\n";
  std::ofstream(folder.File("dbus-machine-id")) << "b5e8a6d1f0c94e2f8a7d3c6b9e1f2a40\n";
  std::ofstream(folder.File("empty")) << "";
  mkdir(folder.File("by-uuid").c_str(), 0700);
  ASSERT_EQ(symlink("../../sda1", folder.File("by-uuid/1111-sda").c_str()), 0);
  AppUtils::diskUuidFolder = folder.File("by-uuid");
  // Listing fails with EMFILE, errno 24, which appears in the logged message.
  AppUtils::listInterfaceAddresses = [](struct ifaddrs**) {
    errno = EMFILE;
    return -1;
  };
  // b5 becomes B6 the same way 3d becomes 3E: bit 0x01 is cleared and bit 0x02 is set.
  struct Row {
    const char* name;
    std::vector<std::string> files;
    const char* unhashed;
  } rows[] = {
      {"the system's machine id", {folder.File("machine-id"), folder.File("dbus-machine-id")}, "3E:12:19:C7:C4:C5"},
      {"then the message bus's", {folder.File("missing"), folder.File("dbus-machine-id")}, "B6:E8:A6:D1:F0:C9"},
      {"an empty file is none", {folder.File("empty"), folder.File("dbus-machine-id")}, "B6:E8:A6:D1:F0:C9"},
      {"neither", {folder.File("missing"), folder.File("empty")}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppUtils::machineIdFiles = row.files;
    // An empty expected address means no file held a machine id.
    const bool found = *row.unhashed != '\0';
    // A fresh ExpectedErrors per row keeps the counts apart: found rows log two messages across
    // both calls, and empty rows log three.
    ExpectedErrors expected({"Could not read the network interfaces (errno 24)", "Could not find machine identifier"});
    QString unhashed;
    EXPECT_EQ(AppUtils::GetUnhashedMachineIdentifier(unhashed), found);
    EXPECT_EQ(unhashed.toStdString(), row.unhashed);
    QString hashed = "left over";
    EXPECT_EQ(AppUtils::GetHashedMachineIdentifier(hashed), found);
    // The raw string stays the sda1 UUID, so the hash pairs it with whatever address the machine
    // id produced.
    EXPECT_EQ(hashed, found ? AppUtils::HashIdentifier(row.unhashed, "1111-sda") : QString());
    EXPECT_EQ(expected.Seen(), found ? 2u : 3u);
  }
  // Restores the real listing function and paths for the tests that follow.
  AppUtils::listInterfaceAddresses = getifaddrs;
  AppUtils::diskUuidFolder = "/dev/disk/by-uuid";
  AppUtils::machineIdFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

// Reference HMAC from the openssl command line. It takes the 64 hex digits after the last '= ' in
// the output, and returns the whole output when there is no '= '.
std::string OpensslHmac(const std::string& key, const std::string& message) {
  std::string command = "printf %s '" + message + "' | openssl dgst -sha256 -mac HMAC -macopt 'key:" + key + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char buffer[256] = {};
  // A single read of at most 255 bytes, enough for one digest line.
  size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
  pclose(pipe);
  std::string output(buffer, n);
  size_t equals = output.rfind("= ");
  return equals == std::string::npos ? output : output.substr(equals + 2, 64);
}

TEST(MachineIdentity, TheHashIsTheHmacOfTheFixedMessageUnderAddressAndUuid) {
  // The fixed message the identity hash is computed over.
  const std::string message = "kbnfgpaelhcmdoijbkpgafhelcnmdjoi";
  struct Row {
    const char* unhashed;
    const char* raw;
    // The key is the address lower-cased without colons, followed by the raw string:
    // 00:1B:21:AA:BB:CC with 1111-aaaa gives 001b21aabbcc1111-aaaa.
    const char* key;
  } rows[] = {
      {"00:1B:21:AA:BB:CC", "1111-aaaa", "001b21aabbcc1111-aaaa"},
      // No qualifying interface: the hash is over the partition alone.
      {"", "0a5c6e1e-77f3-4d2b-9f0e-1a2b3c4d5e6f", "0a5c6e1e-77f3-4d2b-9f0e-1a2b3c4d5e6f"},
  };
  for (const Row& row : rows) {
    QString hash = AppUtils::HashIdentifier(row.unhashed, row.raw);
    // 64 hex digits are the 32 bytes of a SHA-256 digest.
    EXPECT_EQ(hash.size(), 64);
    EXPECT_EQ(hash.toStdString(), OpensslHmac(row.key, message));
  }
}

TEST(MachineIdentity, ThisMachineHasAnIdentity) {
  // A machine whose partitions all have names outside the preferred list
  // says so.
  ExpectedErrors expected({"Could not find appropriate disk uuid.", "  DeviceID="});
  // Runs against the real machine with the default hooks.
  QString unhashed;
  ASSERT_TRUE(AppUtils::GetUnhashedMachineIdentifier(unhashed));
  // 17 characters: six two-digit hex bytes and five colons.
  EXPECT_EQ(unhashed.size(), 17);
  QString hashed;
  EXPECT_TRUE(AppUtils::GetHashedMachineIdentifier(hashed));
  EXPECT_EQ(hashed.size(), 64);
  TraceCapture capture;
  AppUtils::DumpMachineIdentifierDebugInfo();
  // The dump prints the unhashed identifier followed by ' - ' once, and one line about the disks.
  EXPECT_EQ(capture.Count(unhashed.toStdString() + " - "), 1u);
  EXPECT_EQ(capture.Count(" disks"), 1u);
}

TEST(MachineIdentity, PrettyNameIsTheCleanedFirstComponentOfTheHostName) {
  // Only the part before the first dot is kept, with spaces and characters such as & ' " / : < > @
  // removed. A one-letter result like x fails, as do an empty first part, '@', and the two rows
  // with other characters.
  struct Row {
    QString hostName;
    bool found;
    const char* expected;
  } rows[] = {
      {"studio.example.org", true, "studio"},
      {"my studio.example.org", true, "mystudio"},
      {"a&b'c\"d/e:f<g>h@i", true, "abcdefghi"},
      {"x.example.org", false, ""},
      {".example.org", false, ""},
      {QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"), false, ""},
      {QString("pc") + QChar(0xE001), false, ""},
      {"@", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hostName.toStdString());
    // Pre-filled to show that a failure clears the output.
    QString out = "left over";
    EXPECT_EQ(AppUtils::PrettyNameFromHostName(row.hostName, out), row.found);
    EXPECT_EQ(out.toStdString(), row.expected);
  }
}

}  // namespace
