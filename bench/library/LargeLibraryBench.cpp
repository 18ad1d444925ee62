// Timed driver: a large library's costs, each beside a reference that does
// the least the same work needs, in one run:
// - a first scan of 10,000 small tagged MP3 files (100 folders of 100)
//   against md5sum reading every file;
// - a rescan of that unchanged tree against find printing each file's size
//   and modification time;
// - a first scan of 500 MP3 files of 5 MB against md5sum;
// - the upload counters after one finished upload, with a library of
//   100,000 tracks wholly in the current batch (goal: 1 ms);
// - the selection counts by music folder of that library (goal: 25 ms);
// - a fresh parse of a 10,000-track metadata request, and its serialising,
//   against a scanner that walks the same bytes' tags and copies their
//   strings.
// Each figure is the median of the runs; ours and the reference alternate
// which goes first, so a change in the machine's load hits both alike. The
// scans run unpaced (the pacer only adds the sleeps of an automatic rescan)
// on files in the page cache, as after a first scan.
//
// Usage: bench_large_library [--runs N] [--files N] [--mp3s N] [--tracks N] [group...]
// with groups "scan", "large", "status", "message" (all when none is named).

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/Processor.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileScanner.h"
#include "app/library/LocalFileDatabase.h"
#include "app/records/FileSelectionDesc.h"
#include "bench/support/MetadataRequest.h"
#include "tests/library/ScanTestFiles.h"

#include <ftw.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int runs = 5;
  int files = 10000;
  int mp3s = 500;
  int tracks = 100000;
  std::vector<std::string> groups;
  bool Runs(const char* group) const {
    return groups.empty() || std::find(groups.begin(), groups.end(), group) != groups.end();
  }
};

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One row of the table: a ratio to the reference, or (with no reference)
// a time against an absolute goal.
struct Row {
  std::string name;
  double ours;
  double reference;  // 0: none
  const char* unit;
  double goal;
};
std::vector<Row> gRows;

void AddRow(const std::string& name, const std::vector<double>& ours, const std::vector<double>& reference,
            const char* unit, double goal) {
  gRows.push_back(Row{name, Median(ours), reference.empty() ? 0 : Median(reference), unit, goal});
  const Row& row = gRows.back();
  if (row.reference > 0)
    printf("  %-58s ours %10.3f %s  reference %10.3f %s  ratio %6.2f\n", name.c_str(), row.ours, unit,
           row.reference, unit, row.ours / row.reference);
  else
    printf("  %-58s ours %10.3f %s\n", name.c_str(), row.ours, unit);
  fflush(stdout);
}

// Runs `ours` and `reference` `runs` times each, alternating which goes
// first; each returns its figure.
void Compare(int runs, std::vector<double>& ours, std::vector<double>& reference,
             const std::function<double()>& runOurs, const std::function<double()>& runReference) {
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      ours.push_back(runOurs());
      reference.push_back(runReference());
    } else {
      reference.push_back(runReference());
      ours.push_back(runOurs());
    }
  }
}

void RemoveTree(const std::string& path) {
  nftw(path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
       FTW_DEPTH | FTW_PHYS);
}

double TimeCommand(const std::string& command) {
  auto start = Clock::now();
  if (system(command.c_str()) != 0) fprintf(stderr, "command failed: %s\n", command.c_str());
  return Seconds(start);
}

// A scratch folder with the configuration the library needs.
class Scratch {
 public:
  Scratch() {
    const char* tmp = getenv("TMPDIR");
    _base = std::string(tmp != nullptr ? tmp : "/tmp") + "/brellow-large-library-XXXXXX";
    if (mkdtemp(&_base[0]) == nullptr) {
      perror("mkdtemp");
      exit(1);
    }
    mkdir(Path("user").c_str(), 0700);
    TraceSetLevel(QEL_TRACE_WARNING);
    _config.setUserFolder(Path("user").c_str());
    _config.initUserPreferences();
    _config.setPreferenceDefaults();
    _config.SetUsername(QelUtf8String("listener@example.com"));
    _config.SetMusicFilesSharing(0);
    TheConfig = &_config;
  }
  ~Scratch() {
    TheConfig = nullptr;
    RemoveTree(_base);
  }
  std::string Path(const std::string& name) const { return _base + "/" + name; }
  ConfigManager& Config() { return _config; }

 private:
  std::string _base;
  ConfigManager _config;
};

// A new, empty file database in `folder`.
std::unique_ptr<LocalFileDatabase> FreshDatabase(Processor& owner, const std::string& folder) {
  RemoveTree(folder);
  mkdir(folder.c_str(), 0700);
  auto database = std::make_unique<LocalFileDatabase>(owner, QelFilePath(folder.c_str()), 32);
  if (!database->Initialize()) {
    fprintf(stderr, "cannot open the database in %s\n", folder.c_str());
    exit(1);
  }
  return database;
}

// One pass over the root as the file server runs it, unpaced; seconds.
double ScanPass(LocalFileDatabase& database, const std::string& root, bool newRoot) {
  auto start = Clock::now();
  RootPair pair{ROOT_TYPE_MUSIC, root};
  bool ok = !newRoot || database.AddRootDirectory(pair);
  uint32_t rootId = ok ? database.GetRootIdByDirectory(pair) : 0;
  bool firstScan = false;
  ok = rootId != 0 && database.BeginFullUpdate(firstScan, false);
  if (ok) {
    FileScanner scanner(database, firstScan, false);
    time_t newestSkipped = 0;
    ok = scanner.Scan(rootId, newRoot, QelFilePath(root.c_str()), ROOT_TYPE_MUSIC, "Music", newRoot, newestSkipped) &&
         database.closePendingRevision(newRoot);
    if (!ok) database.AbortFullUpdate();
    ok = ok && database.EndFullUpdate();
  }
  if (!ok) {
    fprintf(stderr, "a scan pass over %s failed\n", root.c_str());
    exit(1);
  }
  return Seconds(start);
}

// `count` tagged MP3 files of about `bytes` each, `perFolder` to a folder.
void MakeTree(const std::string& root, int count, size_t bytes, int perFolder) {
  mkdir(root.c_str(), 0700);
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    std::string folder = root + "/Album " + std::to_string(i / perFolder);
    if (i % perFolder == 0) mkdir(folder.c_str(), 0700);
    std::vector<uint8_t> track = scantest::TaggedMp3("Track " + std::to_string(i), static_cast<uint32_t>(i));
    // Longer files repeat the frames after the tag; the first frames differ
    // from file to file, so every file has its own content hash.
    const size_t frames = track.size() - 10;
    while (track.size() < bytes) track.insert(track.end(), track.end() - static_cast<long>(frames), track.end());
    std::string path = folder + "/" + std::to_string(i % perFolder) + " Track.mp3";
    if (!scantest::WriteBytes(path, track) || !scantest::SetModified(path, scantest::Settled())) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      exit(1);
    }
    total += track.size();
  }
  printf("tree: %d files, %.1f MB\n", count, static_cast<double>(total) / 1e6);
}

void ScanRows(Scratch& scratch, const Options& options, Processor& owner) {
  std::string root = scratch.Path("Music");
  MakeTree(root, options.files, 0, 100);
  std::unique_ptr<LocalFileDatabase> database;
  std::vector<double> first, md5, rescan, find;
  Compare(options.runs, first, md5, [&] {
    database.reset();
    database = FreshDatabase(owner, scratch.Path("db"));
    return ScanPass(*database, root, true);
  }, [&] { return TimeCommand("find '" + root + "' -type f -print0 | xargs -0 md5sum > /dev/null"); });
  AddRow("first scan, " + std::to_string(options.files) + " files of ~4 KB vs md5sum", first, md5, "s", 2.0);
  Compare(options.runs, rescan, find, [&] { return ScanPass(*database, root, false); },
          [&] { return TimeCommand("find '" + root + "' -printf '%s %T@\\n' > /dev/null"); });
  AddRow("unchanged rescan vs find -printf '%s %T@\\n'", rescan, find, "s", 2.0);
  database.reset();
  RemoveTree(root);
}

void LargeFileRows(Scratch& scratch, const Options& options, Processor& owner) {
  std::string root = scratch.Path("Large");
  MakeTree(root, options.mp3s, 5000000, 50);
  std::unique_ptr<LocalFileDatabase> database;
  std::vector<double> first, md5;
  Compare(options.runs, first, md5, [&] {
    database.reset();
    database = FreshDatabase(owner, scratch.Path("db"));
    return ScanPass(*database, root, true);
  }, [&] { return TimeCommand("find '" + root + "' -type f -print0 | xargs -0 md5sum > /dev/null"); });
  // Their frames state no count: their length is walked in the hash's read.
  AddRow("first scan, " + std::to_string(options.mp3s) + " MP3s of ~5 MB vs md5sum", first, md5, "s", 1.0);
  database.reset();
  RemoveTree(root);
}

bool Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  fprintf(stderr, "%s: %s\n", sql.substr(0, 80).c_str(), error != nullptr ? error : "");
  sqlite3_free(error);
  return false;
}

// `tracks` waiting tracks of revision 1 in 20 music folders, two in three
// unselected, every fifth scanned since the last upload.
bool FillLibrary(const std::string& file, int tracks) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  bool ok = Exec(db, "begin");
  for (int root = 1; ok && root <= 20; ++root)
    ok = Exec(db, "insert into ROOTS (Id, Directory, RootType) values (" + std::to_string(root) +
                      ", '/home/listener/Music/folder-" + std::to_string(root) + "', 0)");
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db,
                                "insert into XFILES (Id, RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, "
                                "IsFolder, Size, FileType, Usage, DateCreated, DateModified, MusicName, MD5Hash, "
                                "MusicUploadStatus, MusicUploadSelected, MusicLastScanned) values (?, ?, ?, 1, "
                                "'song.mp3', 'music', 0, 4000000, 16, 0, 1, 1, 'Title', ?, 0, ?, ?)",
                                -1, &insert, nullptr) == SQLITE_OK;
  for (int i = 1; ok && i <= tracks; ++i) {
    std::string handle = "/home/listener/Music/song-" + std::to_string(i) + ".mp3";
    std::string hash = "hash" + std::to_string(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, 1 + i % 20);
    sqlite3_bind_text(insert, 3, handle.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, hash.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 5, i % 3 == 0 ? 1 : 0);
    sqlite3_bind_text(insert, 6, i % 5 == 0 ? "2030-01-01 00:00:00" : "1970-01-01 00:16:40", -1, SQLITE_STATIC);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && Exec(db, "insert into REVISIONS values (1, " + std::to_string(tracks) + ", 0, 0, 0, 0, 0, 0, 1)") &&
       Exec(db, "commit");
  sqlite3_close(db);
  return ok;
}

void StatusRows(Scratch& scratch, const Options& options, Processor& owner) {
  std::string folder = scratch.Path("status-db");
  std::unique_ptr<LocalFileDatabase> database = FreshDatabase(owner, folder);
  if (!FillLibrary(folder + "/ServerDatabase.db", options.tracks)) {
    fprintf(stderr, "cannot fill the library\n");
    exit(1);
  }
  database.reset();
  database = std::make_unique<LocalFileDatabase>(owner, QelFilePath(folder.c_str()), 32);
  if (!database->Initialize()) exit(1);
  scratch.Config().SetCurrentBatchRevision(1);
  scratch.Config().SetMusicFileUnscannedEstimate(0);
  scratch.Config().SetLastUploadTime(2000);
  database->UpdateStatusCounters();

  // Each finished upload sets its hash's status and refreshes the counters.
  const int kUploads = 200;
  int next = 1;
  std::vector<double> perUpload;
  for (int run = 0; run < options.runs; ++run) {
    auto start = Clock::now();
    for (int i = 0; i < kUploads; ++i, ++next)
      database->SetUploadStatusByMD5(static_cast<uint32_t>(next), "hash" + std::to_string(next),
                                     next % 10 == 0 ? XFILE_TRANSCODE_ERROR : XFILE_UPLOADED);
    perUpload.push_back(Seconds(start) / kUploads * 1e3);
  }
  AddRow("upload counters after a finished upload, " + std::to_string(options.tracks) + " tracks", perUpload, {},
         "ms", 1.0);
  if (!database->RecountStatusCounters()) fprintf(stderr, "the kept counters differ from a recount\n");

  const int kCounts = 10;
  std::vector<double> perCount;
  StatusSignals::FileSelectionDesc counts;
  for (int run = 0; run < options.runs; ++run) {
    auto start = Clock::now();
    for (int i = 0; i < kCounts; ++i) {
      counts = StatusSignals::FileSelectionDesc();
      database->GetSelectionCounts(counts);
    }
    perCount.push_back(Seconds(start) / kCounts * 1e3);
  }
  AddRow("selection counts by folder, " + std::to_string(options.tracks) + " tracks (" +
             std::to_string(counts.unselected) + " unselected)",
         perCount, {}, "ms", 25.0);
}

// Milliseconds per pass, over `passes` passes.
double TimePasses(int passes, const std::function<void()>& pass) {
  auto start = Clock::now();
  for (int i = 0; i < passes; ++i) pass();
  return Seconds(start) / passes * 1e3;
}

void MessageRows(const Options& options) {
  using wireless_pellis_zephrin::UploadMetadataRequest;
  UploadMetadataRequest request;
  benchmessages::FillRequest(10000, request);
  const std::string bytes = request.SerializeAsString();
  benchmessages::TagScanner scanner;
  if (!scanner.Scan(bytes)) {
    fprintf(stderr, "the scanner could not walk the request\n");
    exit(1);
  }
  auto scan = [&] { return TimePasses(5, [&] { scanner.Scan(bytes); }); };
  std::vector<double> parse, parseReference, write, writeReference;
  Compare(options.runs, parse, parseReference, [&] {
    return TimePasses(5, [&] {
      UploadMetadataRequest parsed;
      if (!parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) fprintf(stderr, "parse failed\n");
    });
  }, scan);
  AddRow("fresh parse of a 10,000-track request vs the tag scanner", parse, parseReference, "ms", 3.0);
  std::vector<char> buffer(bytes.size());
  Compare(options.runs, write, writeReference, [&] {
    return TimePasses(5, [&] {
      const int size = request.ByteSize();
      request.SerializePartialToArray(buffer.data(), size);
    });
  }, scan);
  if (memcmp(buffer.data(), bytes.data(), bytes.size()) != 0) fprintf(stderr, "serialising gave other bytes\n");
  AddRow("serialise the same request vs the tag scanner", write, writeReference, "ms", 1.5);
}

void Report() {
  printf("\n  %-58s %8s %6s %s\n", "work", "figure", "goal", "");
  bool all = true;
  for (const Row& row : gRows) {
    double figure = row.reference > 0 ? row.ours / row.reference : row.ours;
    bool within = figure <= row.goal;
    all = all && within;
    printf("  %-58s %8.3f %6.2f %s %s\n", row.name.c_str(), figure, row.goal, row.reference > 0 ? "x  " : row.unit,
           within ? "ok" : "MISSED");
  }
  printf("\n%s\n", all ? "every goal met" : "some goals missed");
}

std::string LoadAverage() {
  FILE* file = fopen("/proc/loadavg", "r");
  char text[64] = "";
  if (file != nullptr) {
    if (fgets(text, sizeof text, file) == nullptr) text[0] = '\0';
    fclose(file);
  }
  std::string line = text;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    auto number = [&](int& value) {
      if (i + 1 < argc) value = atoi(argv[++i]);
    };
    if (strcmp(argv[i], "--runs") == 0)
      number(options.runs);
    else if (strcmp(argv[i], "--files") == 0)
      number(options.files);
    else if (strcmp(argv[i], "--mp3s") == 0)
      number(options.mp3s);
    else if (strcmp(argv[i], "--tracks") == 0)
      number(options.tracks);
    else
      options.groups.push_back(argv[i]);
  }
  printf("load average at start: %s; median of %d runs\n", LoadAverage().c_str(), options.runs);
  {
    Scratch scratch;
    Processor owner("FileServer", 1);
    if (options.Runs("scan")) ScanRows(scratch, options, owner);
    if (options.Runs("large")) LargeFileRows(scratch, options, owner);
    if (options.Runs("status")) StatusRows(scratch, options, owner);
  }
  if (options.Runs("message")) MessageRows(options);
  Report();
  printf("load average at end: %s\n", LoadAverage().c_str());
  return 0;
}
