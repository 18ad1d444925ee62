/*
 * Resolves the folder a download is saved to from the stored preferences. The stored kind picks
 * the Music folder, the last picked folder, or an iTunes automatic-add folder looked up under the
 * media folder. Every path read from the configuration is converted from UTF-8, and any result
 * that is not absolute becomes an empty string, so callers only need to test for empty.
 */
#include "app/ui/DownloadLocation.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"

#include <QDir>
#include <QMap>

namespace {

// Converts using the explicit byte count, so the conversion does not depend on a terminating zero.
QString FromUtf8(const QelUtf8String& text) {
  return QString::fromUtf8(text.GetBytes(), static_cast<int>(text.GetSizeInBytes()));
}

// The name iTunes gives its automatic-add folder, by language; tried in key
// order, "universal" when none is there.
const QMap<QString, QString>& AutoAddFolderNames() {
  // The map is filled once, on the first call. QMap keeps its keys sorted, so names are tried in
  // alphabetical order: "de" comes before "en", and "universal" comes after "sv" but before
  // "zh-TW".
  static QMap<QString, QString> names;
  if (names.isEmpty()) {
    names.insert("da", QString::fromUtf8("Føj automatisk til iTunes"));
    names.insert("de", QString::fromUtf8("Automatisch zu iTunes hinzufügen"));
    names.insert("en", QString::fromUtf8("Automatically Add to iTunes"));
    names.insert("en_GB", QString::fromUtf8("Automatically Add to iTunes"));
    names.insert("es", QString::fromUtf8("Añadir automáticamente a iTunes"));
    names.insert("fi", QString::fromUtf8("Lisää automaattisesti iTunesiin"));
    names.insert("fr", QString::fromUtf8("Ajouter automatiquement à iTunes"));
    names.insert("it", QString::fromUtf8("Aggiungi automaticamente a iTunes"));
    names.insert("ja", QString::fromUtf8("iTunes に自動的に追加"));
    names.insert("ko", QString::fromUtf8("iTunes에 자동으로 추가"));
    names.insert("nl", QString::fromUtf8("Voeg automatisch toe aan iTunes"));
    names.insert("no", QString::fromUtf8("Legg til automatisk i iTunes"));
    names.insert("pl", QString::fromUtf8("Automatycznie dodaj do iTunes"));
    names.insert("pt", QString::fromUtf8("Adicionar Automaticamente ao iTunes"));
    names.insert("pt_PT", QString::fromUtf8("Adicionar ao iTunes automaticamente"));
    names.insert("ru", QString::fromUtf8("Автоматически добавлять в iTunes"));
    names.insert("sv", QString::fromUtf8("Lägg automatiskt till i iTunes"));
    names.insert("universal", QString::fromUtf8("Automatically Add to iTunes.localized"));
    names.insert("zh-TW", QString::fromUtf8("自動加入 iTunes"));
    names.insert("zh_CN", QString::fromUtf8("自动添加到 iTunes"));
  }
  return names;
}

}  // namespace

// Reads the preference for either purchased or whole-library downloads; its values are the Kind
// enumerators.
int DownloadLocation::StoredKind(bool purchasesOnly) {
  return purchasesOnly ? TheConfig->GetDownloadPurchasedLocation() : TheConfig->GetDownloadAllLocation();
}

QString DownloadLocation::StoredLastPath(bool purchasesOnly) {
  QelUtf8String path;
  if (purchasesOnly) {
    TheConfig->GetDownloadPurchasedLastPath(path);
  } else {
    TheConfig->GetDownloadAllLastPath(path);
  }
  return FromUtf8(path);
}

QString DownloadLocation::ITunesMediaFolder() {
  QelUtf8String path;
  TheConfig->GetiTunesMusicFolderPath(path);
  return FromUtf8(path);
}

QString DownloadLocation::MusicFolder() {
  QelUtf8String folder;
  TheConfig->GetMyMusicFolder(folder);
  return FromUtf8(folder);
}

QString DownloadLocation::getComputedDownloadLocation(bool purchasesOnly) {
  const QMap<QString, QString>& names = AutoAddFolderNames();
  const int kind = StoredKind(purchasesOnly);
  QString result;
  switch (kind) {
    case kMusicFolder: result = MusicFolder(); break;
    // A folder that was never picked gives an empty last path, which stays empty and passes the
    // final check unchanged.
    case kSelectedFolder: result = StoredLastPath(purchasesOnly); break;
    case kITunes: {
      const QString mediaFolder = ITunesMediaFolder();
      // An empty or relative path would name a place under the process's
      // working folder.
      if (mediaFolder.isEmpty() || QDir::isRelativePath(mediaFolder)) {
        QEL_TRACE(QEL_TRACE_ERROR, "No iTunes media folder is known: no download location");
        return QString();
      }
      const QDir folder(mediaFolder);
      // The first name whose folder exists wins. With both a German and an English folder present,
      // the German one is returned because "de" sorts first.
      for (auto name = names.constBegin(); name != names.constEnd(); ++name) {
        if (folder.exists(name.value())) {
          QEL_TRACE(QEL_TRACE_INFO, "Found iTunes directory for %s", name.key().toUtf8().constData());
          result = folder.absoluteFilePath(name.value());
          break;
        }
      }
      if (result.isEmpty()) {
        QEL_TRACE(QEL_TRACE_INFO, "Could not find iTunes autoadd directory, assuming localized universal");
        // When no folder exists, the result still names the universal folder under the media
        // folder, so this kind always yields a path.
        result = folder.absoluteFilePath(names.value("universal"));
      }
      break;
    }
    // Also covers kNotChosen (0): a missing choice is logged and gives an empty location.
    default: QEL_TRACE(QEL_TRACE_ERROR, "Unknown download location: %i", kind); return QString();
  }
  // The download queue refuses a relative folder; better no folder than
  // one that depends on where the program was started.
  if (!result.isEmpty() && QDir::isRelativePath(result)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Download location is not an absolute path: %s", result.toUtf8().constData());
    return QString();
  }
  return result;
}
