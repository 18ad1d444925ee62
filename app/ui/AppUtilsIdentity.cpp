/*
 * Derives the machine's identity for the service from its hardware and system files. The unhashed
 * identifier is the address of the first network interface, taken in name-prefix order, whose
 * address is neither locally administered nor excluded; failing that, an address is formed from a
 * machine id file. The raw string is a preferred partition's UUID read from the disk-by-uuid
 * links, or else the machine id. GetHashedMachineIdentifier joins the two in HashIdentifier's
 * HMAC. The readers take their sources from three static members that tests can point elsewhere,
 * while the Choose functions act only on the values they are given.
 */
#include "app/ui/AppUtils.h"

#include <QHostInfo>
#include <QRegularExpression>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/config/OverrideKeys.h"

// Its symbolic links are named by partition UUID and point at the devices.
std::string AppUtils::diskUuidFolder = "/dev/disk/by-uuid";
// Tried in order; the first file holding a valid id wins.
std::vector<std::string> AppUtils::machineIdFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
// The list it returns is later freed with freeifaddrs, so any replacement must return a list that
// call accepts.
int (*AppUtils::listInterfaceAddresses)(struct ifaddrs**) = getifaddrs;

namespace {

// Tried in this order, so any "eth" interface that qualifies wins over any "wl" one.
const char* const kInterfacePrefixes[] = {"eth", "em", "en", "wl", "ww", "p0", "p1", "p2",
                                          "p3",  "p4", "p5", "p6", "p7", "p8", "p9", "wlan"};

// Preference order of the partitions; a device not listed is never chosen.
const char* const kPreferredDevices[] = {"sda1", "hda1", "dm-0", "xvda1", "sda2", "hda2", "dm-1", "xvda2"};

// Address prefixes of virtual, dial-up, tunnel and placeholder adapters:
// never a machine's own.
const char* const kInvalidAddressPrefixes[] = {
    "00:FF", "00:00:EE", "00:50:56", "00:05:69", "00:0C:29", "00:1C:14", "08:00:27", "00:A0:D5", "00:09:0F",
    "00:1E:10:1F", "65:90:07:42:F1", "00:00:00:00:00:00", "00:26:37:BD:39:42", "00:05:9A:3C:7A:00",
    "00:11:22:33:44:55", "00:A0:C6:00:00:00", "00:15:83:3D:0A:57", "20:41:53:59:4E:FF", "00:53:45:00:00:00",
    "00:1F:81:00:08:30", "00:1B:10:00:2A:EC", "00:15:83:15:A3:10", "00:15:83:07:C6:5A", "00:1F:81:00:02:00",
    "00:1F:81:00:02:DD", "00:22:2C:FF:FF:FF", "54:55:43:44:52:09", "54:EF:14:71:E4:0E", "54:BA:C6:FF:74:10",
    "00:05:9A:3C:78:00", "80:00:60:0F:E8:00", "44:45:53:54:42:00", "00:30:70:00:00:01", "00:02:03:04:05:06",
    "00:15:83:0B:13:C0", "44:45:53:54:4F:53", "00:04:0E:FF:FF:FF", "00:00:00:00:00:01", "00:1F:81:00:01:00",
    "00:30:91:10:00:26", "00:25:00:5A:C3:D0", "00:15:83:0C:BF:EB", "58:2C:80:13:92:63", "00:00:00:00:00:30",
    "00:09:3B:F0:1A:40", "00:1A:7D:DA:71:03", "80:B0:94:5E:55:5B", "00:03:8A:00:00:11", "00:11:F5:0D:8A:E8",
    "00:20:07:01:16:06", "0D:0B:00:00:E0:00", "90:4C:E5:0B:C8:8E", "00:1C:23:38:49:A4", "00:12:3F:82:7C:32",
    "00:11:11:32:C3:77", "00:24:D6:AE:3E:39", "00:0F:B0:3A:B4:80", "08:10:74:A1:DA:1B", "00:21:9B:2A:0A:9C",
};

// The HMAC message: the same on every installation, so that a machine's
// hashed identifier stays what the service knows.
const char kHmacMessage[] = "kbnfgpaelhcmdoijbkpgafhelcnmdjoi";
// The terminating zero is not part of the message: HMAC is given sizeof - 1 bytes.
static_assert(sizeof(kHmacMessage) == 33, "the message is 32 letters");

// The disk error is worth one report per process.
std::atomic<bool> gDiskFailureReported{false};

// Upper-case pairs with colons, the form the excluded prefixes are written in: bytes 1A 2B 3C 4D
// 5E 6F give "1A:2B:3C:4D:5E:6F", 17 characters plus the terminator in 18.
QString FormatAddress(const unsigned char* a) {
  char text[18];
  snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return QString::fromLatin1(text);
}

// An address starting with any listed prefix is rejected; an entry of six full pairs rejects only
// that one address.
bool IsValidMacAddress(const QString& address) {
  for (const char* prefix : kInvalidAddressPrefixes) {
    if (address.startsWith(QLatin1String(prefix))) return false;
  }
  return true;
}

// The hardware address of the interface `name`; false when it cannot be
// read.
bool ReadHardwareAddress(const char* name, unsigned char* address) {
  // The datagram socket serves only as a handle for the interface ioctl, and it is closed before
  // the result is used.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  struct ifreq request;
  memset(&request, 0, sizeof request);
  // A longer name than the request holds is cut, never written past it.
  strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  bool read = ioctl(fd, SIOCGIFHWADDR, &request) == 0;
  close(fd);
  // Only six bytes are copied, the Ethernet address length the rest of the file works with.
  if (read) memcpy(address, request.ifr_hwaddr.sa_data, 6);
  return read;
}

// Whether `folder` exists at all: a machine without it has no partition
// UUIDs to offer.
bool FolderExists(const std::string& folder) {
  // stat follows links, so a link to a folder counts as the folder.
  struct stat info;
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Logs every device and its UUID, for the debug dump.
void LogDiskEntries(const std::map<std::string, std::string>& uuids) {
  QEL_TRACE(QEL_TRACE_INFO, "%d disks", static_cast<int>(uuids.size()));
  for (const auto& entry : uuids) QEL_TRACE(QEL_TRACE_INFO, "Disk: %s %s", entry.first.c_str(), entry.second.c_str());
}

}  // namespace

bool AppUtils::ReadNetworkInterfaces(std::vector<NetworkInterface>& out) {
  // Cleared first, so a failure leaves an empty list rather than an earlier one.
  out.clear();
  struct ifaddrs* list = nullptr;
  // errno is read right after the failing call, before anything else can change it.
  if (listInterfaceAddresses(&list) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not read the network interfaces (errno %d)", errno);
    return false;
  }
  for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    NetworkInterface interface;
    // Entries whose hardware address cannot be read are dropped; only kept ones get a name.
    if (!ReadHardwareAddress(entry->ifa_name, interface.address)) continue;
    interface.name = entry->ifa_name;
    out.push_back(interface);
  }
  // Freed only after every name has been copied into a std::string.
  freeifaddrs(list);
  return true;
}

QString AppUtils::ChooseInterfaceAddress(const std::vector<NetworkInterface>& interfaces, bool checkingDisabled) {
  // The prefix loop is the outer one, so kInterfacePrefixes decides rather than the list order:
  // with wlan0 listed before eth0, eth0 is chosen when it qualifies.
  for (const char* prefix : kInterfacePrefixes) {
    for (const NetworkInterface& interface : interfaces) {
      // Only the prefix's length is compared: "enp3s0" matches "en".
      if (interface.name.compare(0, strlen(prefix), prefix) != 0) continue;
      // Locally administered: chosen by software, not the hardware's own.
      if (interface.address[0] & 0x02) continue;
      QString address = FormatAddress(interface.address);
      // Disabling the check skips only the excluded list; the locally administered test above
      // still applies.
      if (checkingDisabled) {
        QEL_TRACE(QEL_TRACE_DEBUG, "Invalid Address checking disabled.");
      } else if (!IsValidMacAddress(address)) {
        continue;
      }
      return address;
    }
  }
  return QString();
}

std::map<std::string, std::string> AppUtils::ReadDiskUuids(const std::string& folder) {
  std::map<std::string, std::string> uuids;
  // A missing or unreadable folder gives an empty map, which ChooseDiskUuid turns into an empty
  // UUID.
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return uuids;
  // "." and ".." are not links, so lstat's test keeps only the symbolic links.
  while (struct dirent* entry = readdir(dir)) {
    std::string link = folder + "/" + entry->d_name;
    struct stat info;
    if (lstat(link.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) continue;
    char target[4096];
    // readlink does not terminate the text, so the returned size gives its length.
    ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
    if (size <= 0) continue;
    std::string device(target, static_cast<size_t>(size));
    // Keeps the last component and cuts it at the first dot: "../../sda1" gives "sda1".
    size_t slash = device.rfind('/');
    if (slash != std::string::npos) device = device.substr(slash + 1);
    device = device.substr(0, device.find('.'));
    // Keyed by device, so of two links to one device the one read last, in readdir's order,
    // remains.
    uuids[device] = entry->d_name;
  }
  closedir(dir);
  return uuids;
}

std::string AppUtils::ChooseDiskUuid(const std::map<std::string, std::string>& uuids) {
  // The first preferred device present wins: with sda2 and dm-0 both present, dm-0 is chosen.
  for (const char* device : kPreferredDevices) {
    auto found = uuids.find(device);
    if (found == uuids.end()) continue;
    QEL_TRACE(QEL_TRACE_INFO, "Returning uuid: \"%s\" for device \"%s\"", found->second.c_str(), device);
    return found->second;
  }
  return std::string();
}

std::string AppUtils::ReadMachineId(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    std::ifstream in(file);
    std::string id;
    // Only the first whitespace-separated word counts, and it must have 32 characters; a missing
    // file fails the read and the next is tried.
    if (!(in >> id) || id.size() != 32) continue;
    bool hex = true;
    for (char& c : id) {
      hex = hex && isxdigit(static_cast<unsigned char>(c));
      c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    if (hex) return id;
  }
  return std::string();
}

QString AppUtils::AddressFromMachineId(const std::string& machineId) {
  // Fewer than twelve characters cannot give six bytes; an empty id, as from a failed
  // ReadMachineId, gives an empty address.
  if (machineId.size() < 12) return QString();
  unsigned char address[6];
  // Two hex digits per byte: an id starting "3a4b5c6d7e8f" gives 3A 4B 5C 6D 7E 8F.
  for (int i = 0; i < 6; ++i)
    address[i] = static_cast<unsigned char>(strtoul(machineId.substr(i * 2, 2).c_str(), nullptr, 16));
  // Locally administered, not a group address.
  address[0] = static_cast<unsigned char>((address[0] | 0x02) & ~0x01);
  // 0x3A already has bit 1 set and bit 0 clear, so the example gives "3A:4B:5C:6D:7E:8F"; a first
  // byte of 0x01 would become 0x02.
  return FormatAddress(address);
}

QString AppUtils::HashIdentifier(const QString& unhashed, const std::string& rawString) {
  // Works on a copy, so the caller's address keeps its colons: "3A:4B:…" becomes "3a4b…" followed
  // by the raw string.
  std::string key = QString(unhashed).remove(':').toLower().toStdString() + rawString;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 yields 32 bytes, so a success gives 64 hex digits.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(kHmacMessage),
           sizeof kHmacMessage - 1, digest, &length) == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not compute the machine identifier's digest");
    return QString();
  }
  QString out;
  for (unsigned int i = 0; i < length; ++i) out += QString::asprintf("%02x", digest[i]);
  return out;
}

bool AppUtils::GetUnhashedMachineIdentifier(QString& out) {
  std::vector<NetworkInterface> interfaces;
  // An unreadable list leaves the machine as without a qualifying
  // interface, so that it keeps the identity its machine id gives.
  const bool listed = ReadNetworkInterfaces(interfaces);
  // The override turns off only the excluded-address list.
  QString address = ChooseInterfaceAddress(interfaces, OverrideKeys::GetBool("DisableInvalidAddressChecking"));
  if (address.isEmpty()) {
    address = AddressFromMachineId(ReadMachineId(machineIdFiles));
    if (!address.isEmpty())
      QEL_TRACE(QEL_TRACE_INFO, "No network interface qualifies: the machine id stands for its address");
  }
  // out is written only when an address was found.
  if (!address.isEmpty()) out = address;
  return listed || !address.isEmpty();
}

bool AppUtils::GetHashedIdentifierRawString(std::string* out) {
  if (out == nullptr) return false;
  // Without the UUID folder the machine id stands in directly, and no error is logged.
  if (!FolderExists(diskUuidFolder)) {
    *out = ReadMachineId(machineIdFiles);
    if (!out->empty()) QEL_TRACE(QEL_TRACE_INFO, "No %s: the machine id stands for the disk", diskUuidFolder.c_str());
    return !out->empty();
  }
  std::map<std::string, std::string> uuids = ReadDiskUuids(diskUuidFolder);
  *out = ChooseDiskUuid(uuids);
  // exchange sets the flag and returns its old value, so only the first failure in the process
  // logs, even across threads.
  if (out->empty() && !gDiskFailureReported.exchange(true)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not find appropriate disk uuid.");
    for (const auto& entry : uuids)
      QEL_TRACE(QEL_TRACE_ERROR, "  DeviceID=%s uuid=%s", entry.first.c_str(), entry.second.c_str());
  }
  // A machine that has the folder but no preferred partition also falls back to the machine id.
  if (out->empty()) {
    *out = ReadMachineId(machineIdFiles);
    if (!out->empty()) QEL_TRACE(QEL_TRACE_INFO, "No partition qualifies: the machine id stands for the disk");
  }
  return !out->empty();
}

bool AppUtils::GetHashedMachineIdentifier(QString& out) {
  std::string raw;
  // The raw string is read first; if either piece is missing, out is cleared and the call fails,
  // so no partial identity is returned.
  if (!GetHashedIdentifierRawString(&raw) || raw.empty()) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not find raw string");
    out.clear();
    return false;
  }
  QString unhashed;
  if (!GetUnhashedMachineIdentifier(unhashed)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not find machine identifier");
    out.clear();
    return false;
  }
  out = HashIdentifier(unhashed, raw);
  // Empty only when the HMAC failed.
  return !out.isEmpty();
}

bool AppUtils::PrettyNameFromHostName(const QString& hostName, QString& out) {
  // A name is refused for the listed punctuation, for private-use code points, or for
  // right-to-left directions.
  auto invalid = [](const QString& text) {
    for (QChar c : text) {
      if (QString(" \"&'/:<>@").contains(c)) return true;
      if (c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF) return true;
      QChar::Direction direction = c.direction();
      if (direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN ||
          direction == QChar::DirRLE || direction == QChar::DirRLO)
        return true;
    }
    return false;
  };
  // Only the part before the first dot counts: "desk-7.local" gives "desk-7".
  QString name = hostName.section('.', 0, 0);
  // Only the listed characters can be removed; private-use and right-to-left characters still fail
  // the second test.
  if (invalid(name)) name.remove(QRegularExpression("[ \"&'/:<>@]"));
  // At least two characters must remain: "a", or a name emptied by the removal, fails.
  if (name.size() > 1 && !invalid(name)) {
    out = name;
    return true;
  }
  out.clear();
  return false;
}

bool AppUtils::GetSystemPrettyName(QString& out) { return PrettyNameFromHostName(QHostInfo::localHostName(), out); }

void AppUtils::DumpMachineIdentifierDebugInfo() {
  std::vector<NetworkInterface> interfaces;
  // The result is ignored: an unreadable list just logs no interfaces.
  ReadNetworkInterfaces(interfaces);
  for (const NetworkInterface& interface : interfaces) {
    QString line = QString("Name: %1 ").arg(QString::fromStdString(interface.name)) + "Physical Address : " +
                   FormatAddress(interface.address);
    QEL_TRACE(QEL_TRACE_INFO, "%s", line.toUtf8().constData());
  }
  QString unhashed;
  // Computed afresh, so that the log sets it beside the identifier and pretty name the
  // configuration holds.
  GetUnhashedMachineIdentifier(unhashed);
  QelUtf8String machineIdentifier;
  QelUtf8String prettyName;
  if (TheConfig != nullptr) {
    TheConfig->GetMachineIdentifier(machineIdentifier);
    TheConfig->GetSystemPrettyName(prettyName);
  }
  QEL_TRACE(QEL_TRACE_INFO, "%s - %s - %s", unhashed.toUtf8().constData(),
            machineIdentifier.GetError() == 0 ? machineIdentifier.GetBytes() : "",
            prettyName.GetError() == 0 ? prettyName.GetBytes() : "");
  // Lists the UUID folder as it is, whether or not any partition would qualify.
  LogDiskEntries(ReadDiskUuids(diskUuidFolder));
}
