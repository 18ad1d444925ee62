#ifndef BRELLOW_APP_UI_APPUTILS_H
#define BRELLOW_APP_UI_APPUTILS_H

#include <QFont>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <map>
#include <string>
#include <vector>

class QTranslator;
class QWidget;
struct ifaddrs;

// The helpers the windows share: translations, the web app and help pages in
// the desktop's browser, the Music folder, the database files of a reset,
// window placing, text eliding and wrapping, the connectivity check, and the
// machine's identity for the service. Main thread, except where noted.
class AppUtils {
 public:
  // Languages: the "OverrideLanguage" preference, else the system's, else
  // English, whose texts are built in. True when one is in place; `main`
  // installs the translator only then.
  static bool SetApplicationLocale(QTranslator& translator);
  // The same with the system's locale name given ("de_DE").
  static bool SetApplicationLocale(QTranslator& translator, const QString& systemLocale);

  // Hands `url` to the desktop, which opens it in the browser (or a local
  // file in its viewer). False, with a warning in the log, when the desktop
  // opened nothing: the item the user chose would otherwise do nothing
  // without a word.
  static bool OpenUrl(const QUrl& url);

  static QUrl GetMusicWebappUrl(int settings);
  static void OpenMusicWebapp(bool withAccount, int settings);
  static QUrl GetHelpUrl(int topic);
  static void OpenHelpTopic(int topic);

  // The home folder's "Music" folder, when it exists.
  static bool GetMyMusicFolder(QString& out);
  // Turns a "My Music" music source into the chosen folder it is.
  static void ConvertMyMusicSharingToFolders();
  // The engine's database files, for a reset; bridge thread, engine
  // stopped. False when one of them could not be removed.
  static bool DeleteDatabaseFiles();

  static void ShowAndPositionInCenter(QWidget* widget);
  static QString GetFolderDisplayName(const QString& path);
  static void ElideStrings(QStringList& texts, const QFont& font, int width);
  // Breaks a text that may hold HTML tags into lines of at most `width`
  // pixels, measured without the tags.
  static QString WrapString(const QString& text, const QFont& font, int width, const QString& separator);
  static QString WrapStringList(const QStringList& texts, const QFont& font, int width, const QString& separator);

  // Any thread; blocks for up to 20 seconds.
  static bool IsConnectedToInternet();

  // The machine's identity for the service. The unhashed identifier is the
  // preferred network interface's hardware address; the hashed one an
  // HMAC-SHA256 over it and the system partition's UUID; the pretty name
  // the cleaned host name. A machine without a qualifying interface or
  // partition, or whose list of interfaces cannot be read, takes the
  // missing piece from its machine id; the unhashed identifier is false
  // only when neither gives an address.
  static bool GetUnhashedMachineIdentifier(QString& out);
  static bool GetHashedIdentifierRawString(std::string* out);
  static bool GetHashedMachineIdentifier(QString& out);
  static bool GetSystemPrettyName(QString& out);
  static void DumpMachineIdentifierDebugInfo();

  // The pieces of the identity, apart from the machine they read, so that
  // tests give them their own interfaces, disks and machine ids.
  struct NetworkInterface {
    std::string name;
    unsigned char address[6];
  };
  // The interfaces whose hardware address could be read, one entry per
  // interface and address family, in the system's order. False when the
  // list cannot be read.
  static bool ReadNetworkInterfaces(std::vector<NetworkInterface>& out);
  // The preferred interface's address; empty when none qualifies.
  static QString ChooseInterfaceAddress(const std::vector<NetworkInterface>& interfaces, bool checkingDisabled);
  // Device name -> partition UUID, from the links of `folder`.
  static std::map<std::string, std::string> ReadDiskUuids(const std::string& folder);
  // The preferred partition's UUID; empty when none qualifies.
  static std::string ChooseDiskUuid(const std::map<std::string, std::string>& uuids);
  // The first of `files` that holds a machine id (32 hexadecimal digits),
  // in lower case; empty when none does.
  static std::string ReadMachineId(const std::vector<std::string>& files);
  // A hardware-address form of a machine id: its first six bytes, marked
  // locally administered, so that it never equals a vendor's address.
  static QString AddressFromMachineId(const std::string& machineId);
  // HMAC-SHA256 under the key (the address's twelve digits in lower case,
  // then the raw string) of the fixed message, as 64 lower-case digits.
  static QString HashIdentifier(const QString& unhashed, const std::string& rawString);
  static bool PrettyNameFromHostName(const QString& hostName, QString& out);

  // Where the identity is read from; tests point them elsewhere.
  static std::string diskUuidFolder;
  static std::vector<std::string> machineIdFiles;
  static int (*listInterfaceAddresses)(struct ifaddrs** list);
};

#endif
