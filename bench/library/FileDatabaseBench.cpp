// The file database at the size of a large user library (100,000 tracks):
// our operations beside the sqlite3 command-line tool running the same
// statements on the same file in the same run.
//
//   bench_library [--folder DIR] [--rows N] [--without-lookup-indexes]
//
// The tool's time per statement is its time for a script of K statements,
// less its time for K copies of "select 1;" (start-up and reading); each
// time is the best of three runs, as are ours. Lines of operations that run on every scan or upload step are
// marked "*": each must stay under a millisecond.

#include "Shared/QelOpt/DatabaseHandle.h"
#include "Shared/QelThread/Processor.h"
#include "app/config/ConfigManager.h"
#include "app/library/LocalFileDatabase.h"
#include "app/library/SqlFormat.h"
#include "messages/download.pb.h"

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// The process environment, passed to posix_spawnp so that sqlite3 runs with the bench's own
// environment, PATH included.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Command-line settings. main raises rows to at least 1000 after parsing.
struct Options {
  std::string folder = "/tmp";
  int rows = 100000;
  bool withoutLookupIndexes = false;
};

// Both our inserts and the tool's insert script group rows into transactions of this size.
const int kRowsPerTransaction = 1000;
// Rows per revision, in Library::Revision and in the 32 written into each REVISIONS row.
const int kTracksPerRevision = 32;
// The number of trailing revisions that form the current batch.
const int kBatchRevisions = 10;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A content hash as the parsers make them: 22 characters of Base64.
std::string Hash(int n) {
  // The 64 characters here are indexed with & 63, so every index is in range.
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(22, 'A');
  // The state depends only on n, so the same n gives the same hash in our calls and in the tool's
  // scripts. The n + 1 keeps the state nonzero for n = 0; a zero state stays zero through every
  // step and would give 22 'A's.
  uint64_t state = 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(n + 1);
  for (char& c : text) {
    state ^= state >> 29;
    state *= 0xbf58476d1ce4e5b9ull;
    // Each character takes the top six bits of the state after a shift-xor and a multiply.
    c = kDigits[(state >> 58) & 63];
  }
  return text;
}

// The library: row i is track i of revision i / 32 + 1; 2 % are copies of
// another track. The last ten revisions are the current batch.
struct Library {
  int rows;
  // Ceiling division: 100,000 rows give 3125 revisions, and 1000 rows give (1000 + 31) / 32 = 32.
  int Revisions() const { return (rows + kTracksPerRevision - 1) / kTracksPerRevision; }
  // The first batch revision. With 3125 revisions it is 3116, so revisions 3116 to 3125 make up
  // the ten-revision batch.
  int BatchRevision() const { return Revisions() - kBatchRevisions + 1; }
  // Rows 0 to 31 fall in revision 1, and row 32 starts revision 2.
  int Revision(int i) const { return i / kTracksPerRevision + 1; }
  // Each row with i % 50 == 49 reuses the hash of row i − 1. Rows 48 and 49 therefore share a
  // hash, as do 98 and 99, which makes up the 2 % of copies.
  std::string TrackHash(int i) const { return Hash(i % 50 == 49 ? i - 1 : i); }
  // The status of a track of an earlier batch.
  int Status(int i) const {
    // The status cycles every 20 rows. Rows 0 to 4 of each cycle take fixed statuses, and the rest
    // alternate between 1 and 2 by parity: row 25 gives 25 % 20 = 5 and is odd, so its status is
    // 2.
    switch (i % 20) {
      case 0: return 4;
      case 1: return 6;
      case 2: return 19;
      case 3: return 0;
      case 4: return 5;
      default: return i % 2 == 0 ? 1 : 2;
    }
  }
  std::string Handle(int i) const {
    // The artist changes every 120 rows and the album every 12, and the track number runs 1 to 12.
    // Row 130 gives "Artist 1/Album 10/11 Track 130.mp3".
    return "Artist " + std::to_string(i / 120) + "/Album " + std::to_string(i / 12) + "/" +
           std::to_string(i % 12 + 1) + " Track " + std::to_string(i) + ".mp3";
  }
  XFile Record(int i) const {
    XFile file({"Artist " + std::to_string(i / 120), "Album " + std::to_string(i / 12)},
               std::to_string(i % 12 + 1) + " Track " + std::to_string(i) + ".mp3", 1500000000, 1500000000 + i,
               4000000 + i, false, false);
    file.fileType = FILETYPE_MP3;
    file.SetMediaType(MEDIATYPE_MUSIC);
    XMusic& music = file.Music();
    music.parsed = true;
    music.transcodingType = TRANSCODING_TO_MP3;
    music.name = "Track " + std::to_string(i);
    music.album = "Album " + std::to_string(i / 12);
    music.artist = "Artist " + std::to_string(i / 120);
    music.albumArtist = music.artist;
    music.genre = "Rock";
    music.year = 1990 + i % 30;
    music.duration = 180000 + i % 60000;
    music.trackNumber = i % 12 + 1;
    music.trackCount = 12;
    music.bitRate = 256;
    music.sampleRate = 44100;
    // Start plus length equals the 4000000 + i passed to the constructor above.
    music.start = 2048;
    music.length = 4000000 + i - 2048;
    // Copies share a hash here too, so by-hash lookups and updates of a copied pair match two
    // rows.
    music.md5Hash = TrackHash(i);
    return file;
  }
  // What the scan would write, then what the service's replies set.
  std::string InsertStatement(int i) const {
    const XFile file = Record(i);
    const XMusic& m = file.Music();
    return SqlFormat(
               "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, "
               "FileType, Usage, DateCreated, DateModified, TranscodingType, MusicChannels, MusicName, MusicAlbum, "
               "MusicArtist, MusicAlbumArtist, MusicComposer, MusicComment, MusicGenre, MusicYear, MusicDuration, "
               "MusicTrackCount, MusicTrackNumber, MusicDiscCount, MusicDiscNumber, MusicCompilation, MusicBitRate, "
               "MusicSampleRate, MusicBpm, MusicAlbumArtStart, MusicAlbumArtSize, MusicAlbumArtType, MusicAlbumArt, "
               "MusicStart, MusicLength, MD5Hash, MusicRating, MusicPlayCount, MusicDateAdded, MusicDatePlayed, "
               "MusicUploadStatus, MusicUploadSelected, MusicIsPodcast, StoreType, MusicLabelCode, MusicUitsJson, "
               "MusicContentRating, MusicAdditionalMetadataJson, DeleteAfterUpload) values (1, '%q', %d, '%q', "
               "'%q|%q', 0, %lld, %d, 0, %u, %u, %u, %u, '%q', '%q', '%q', '%q', '', '', '%q', %u, %u, %u, %u, 0, "
               "0, 0, %u, %u, 0, 0, 0, 0, '', %llu, %llu, '%q', 0, 0, 0, 0, 0, 1, 0, 0, '', '', 0, '', 0);",
               Handle(i).c_str(), Revision(i), file.displayName.c_str(), file.pathParts[0].c_str(),
               file.pathParts[1].c_str(), static_cast<long long>(file.size), static_cast<int>(file.fileType),
               file.dateCreated, file.dateModified, m.transcodingType, static_cast<unsigned>(m.channels),
               m.name.c_str(), m.album.c_str(), m.artist.c_str(), m.albumArtist.c_str(), m.genre.c_str(),
               static_cast<unsigned>(m.year), m.duration, static_cast<unsigned>(m.trackCount),
               static_cast<unsigned>(m.trackNumber), static_cast<unsigned>(m.bitRate), m.sampleRate,
               static_cast<unsigned long long>(m.start), static_cast<unsigned long long>(m.length),
               m.md5Hash.c_str());
  }
};

// Runs the sqlite3 tool on `database` with `script` as its input; its
// output is dropped. The wall time in seconds, or -1 when it failed.
double RunTool(const std::string& database, const std::string& scriptFile) {
  // The script file becomes the tool's standard input and /dev/null its standard output, while
  // standard error is inherited. The timed span includes process start-up, which
  // ToolPerStatementMs subtracts.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, scriptFile.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // argv needs mutable char*, so the path is copied into a local string and its buffer is passed.
  std::string db = database;
  char tool[] = "sqlite3";
  char batch[] = "-batch";
  char* argv[] = {tool, batch, &db[0], nullptr};
  Clock::time_point start = Clock::now();
  pid_t pid = 0;
  // posix_spawnp searches PATH for sqlite3.
  int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = Seconds(start);
  // A spawn failure, a nonzero exit or a death by signal all give -1.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

class Bench {
 public:
  // Creates the user, db and tool subfolders and ignores mkdir results. It then points the global
  // TheConfig at this object's _config; the destructor clears the pointer again.
  Bench(const Options& options, const std::string& folder)
      : _options(options), _folder(folder), _library{options.rows}, _owner("FileServer", 1) {
    mkdir((_folder + "/user").c_str(), 0700);
    mkdir((_folder + "/db").c_str(), 0700);
    mkdir((_folder + "/tool").c_str(), 0700);
    _config.setUserFolder((_folder + "/user").c_str());
    _config.initUserPreferences();
    _config.setPreferenceDefaults();
    _config.SetUsername(QelUtf8String("bench@example.com"));
    _config.SetMusicFilesSharing(0);
    TheConfig = &_config;
  }
  ~Bench() { TheConfig = nullptr; }

  bool Run() {
    _database.reset(new LocalFileDatabase(_owner, QelFilePath((_folder + "/db").c_str()), 32));
    if (!_database->Initialize()) return false;
    // The file the database creates in the db folder. Every later tool query reads this file.
    _file = _folder + "/db/ServerDatabase.db";
    // The tool inserts into a copy of the empty file: same tables, indexes
    // and triggers. The file alone may not hold them yet (they can still be
    // in its write-ahead log): the tool's own backup reads both.
    _toolFile = _folder + "/tool/ServerDatabase.db";
    const std::string backup = _folder + "/tool/backup.sql";
    // A one-line script holding the tool's .backup dot-command, which copies _file into _toolFile.
    std::ofstream(backup) << ".backup '" << _toolFile << "'\n";
    if (RunTool(_file, backup) < 0) return false;

    printf("%-58s %12s %12s %8s\n", "operation (* per scan or upload step)", "ours ms", "sqlite3 ms", "ratio");
    if (!Populate()) return false;
    // The indexes are dropped after Populate, so the insert timings include them. The lookups
    // after this run without them, for ours and for the tool alike, since both read _file.
    if (_options.withoutLookupIndexes) {
      DatabaseHandle handle(_database->GetDatabase());
      for (const char* sql :
           {"drop index XFILES_MD5HASH_STATUS_INDEX", "drop index FILESALREADYDOWNLOADED_MD5HASH_INDEX",
            "drop index XFILES_REVISIONADDED_INDEX", "drop index XFILES_STATUS_REVISION_INDEX"})
        handle.ExecuteSimple(sql);
    }
    Lookups();
    UploadQueue();
    Counters();
    FailureReport();
    // Writes comes last. Its updates change MusicUploadStatus, which the queue and counter queries
    // filter on.
    Writes();
    return true;
  }

 private:
  // Lookups sample every rows / 2000-th row: 100,000 rows give a step of 50. Multiples of 50 never
  // hit a copy row, since those have i % 50 == 49. At 1000 rows the step is 0, so every lookup
  // asks for row 0.
  static const int kReps = 2000;

  void Line(const std::string& name, double oursMs, double toolMs) {
    // The ratio is ours over the tool's. It prints 0 when the tool time is not positive, for
    // example after a failed run gives -1 or when the baseline exceeds the script time.
    printf("%-58s %12.4f %12.4f %8.2f\n", name.c_str(), oursMs, toolMs, toolMs > 0 ? oursMs / toolMs : 0.0);
  }

  // The tool's time for each statement of `statements`, in ms, beyond its
  // time for as many "select 1;".
  double ToolTime(const std::vector<std::string>& statements, const std::string& prefix = "") {
    // The script is always run against _file and is rewritten on every call.
    std::string script = _folder + "/tool/script.sql";
    {
      std::ofstream out(script);
      out << prefix;
      for (const std::string& sql : statements) out << sql << "\n";
    }
    double best = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
      double seconds = RunTool(_file, script);
      // Failed runs are skipped. If all three fail, -1 is returned.
      if (seconds >= 0 && (best < 0 || seconds < best)) best = seconds;
    }
    return best;
  }
  double ToolPerStatementMs(const std::vector<std::string>& statements) {
    double seconds = ToolTime(statements);
    double baseline = ToolTime(std::vector<std::string>(statements.size(), "select 1;"));
    // The difference is spread over the statements: 2000 statements at 0.9 s against a baseline of
    // 0.3 s give 0.3 ms each. The result can be negative when the difference is within noise.
    return (seconds - baseline) * 1000.0 / static_cast<double>(statements.size());
  }
  // Ours: the best of three runs of `body` over `count` items, in ms per item.
  static double OursMs(int count, const std::function<void(int)>& body) {
    double best = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
      Clock::time_point start = Clock::now();
      // The whole loop is timed, so each attempt after the first runs on caches the earlier ones
      // warmed. count must be above zero.
      for (int i = 0; i < count; ++i) body(i);
      double seconds = Seconds(start);
      if (best < 0 || seconds < best) best = seconds;
    }
    return best * 1000.0 / count;
  }

  bool Populate() {
    Clock::time_point start = Clock::now();
    {
      DatabaseHandle handle(_database->GetDatabase());
      for (int i = 0; i < _library.rows; ++i) {
        // A transaction opens at rows 0, 1000, 2000 and so on, and commits after each 1000th row
        // or the last one. With 1500 rows, commits follow rows 999 and 1499.
        if (i % kRowsPerTransaction == 0 && !handle.BeginTransaction()) return false;
        if (_database->insertXFile(handle, _library.Record(i), 1, _library.Handle(i), _library.Revision(i), true) == 0)
          return false;
        if ((i + 1) % kRowsPerTransaction == 0 || i + 1 == _library.rows)
          if (!handle.CommitTransaction()) return false;
      }
    }
    // Kept in seconds, to match the "(s, whole)" label; the tool's time below also includes its
    // start-up.
    double ours = Seconds(start);

    std::string script = _folder + "/tool/insert.sql";
    {
      std::ofstream out(script);
      for (int i = 0; i < _library.rows; ++i) {
        if (i % kRowsPerTransaction == 0) out << "begin;\n";
        out << _library.InsertStatement(i) << "\n";
        if ((i + 1) % kRowsPerTransaction == 0 || i + 1 == _library.rows) out << "commit;\n";
      }
    }
    // The tool's inserts go into the copy, so _file holds only the rows our database wrote.
    double tool = RunTool(_toolFile, script);
    Line("insert " + std::to_string(_library.rows) + " rows, " + std::to_string(kRowsPerTransaction) +
             " per transaction (s, whole)",
         ours, tool);

    // The rest of the library's state, the same way for both files.
    std::string rest = "begin;\n";
    for (int r = 1; r <= _library.Revisions(); ++r)
      rest += "insert into REVISIONS values (" + std::to_string(r) + ", 32, 0, 0, 0, 0, 0, 1500000000, " +
              (r >= _library.BatchRevision() ? "0" : "1") + ");\n";
    // Batch rows get statuses by Id % 3: 0 gives 0, 1 gives 2 and 2 gives 1.
    rest += "update XFILES set MusicUploadStatus = case Id % 3 when 0 then 0 when 1 then 2 else 1 end where "
            "RevisionAdded >= " + std::to_string(_library.BatchRevision()) + ";\n";
    for (int i = 0; i < _library.rows; ++i) {
      int status = _library.Status(i);
      if (_library.Revision(i) >= _library.BatchRevision()) continue;
      rest += "update XFILES set MusicUploadStatus = " + std::to_string(status) +
              (status == 1 || status == 2 || status == 5 ? ", ServerId = 'srv-" + std::to_string(i) + "'" : "") +
              " where Id = " + std::to_string(i + 1) + ";\n";
    }
    // Every track left at status 0 gets a queue row at its own revision.
    rest += "insert into FILESTOUPLOAD (XFileId, Revision, Status) select Id, RevisionAdded, 0 from XFILES where "
            "MusicUploadStatus = 0;\n";
    // 500 scan failures with reasons 0 to 9, and every 50th of them persistent.
    for (int i = 0; i < 500; ++i)
      rest += "insert into SCANFAILURES (FilePath, ErrorReason, Persistent) values ('/music/refused " +
              std::to_string(i) + ".wav', " + std::to_string(i % 10) + ", " + (i % 50 == 0 ? "1" : "0") + ");\n";
    // These hashes use n from 1,000,000 upward, an n no track row uses while rows is at most
    // 1,000,000.
    for (int i = 0; i < 5000; ++i)
      rest += "insert into FILESALREADYDOWNLOADED (md5hash, description, result) values ('" + Hash(1000000 + i) +
              "', 'Artist - Downloaded " + std::to_string(i) + "', 1024);\n";
    // Failed downloads carry an empty hash and results 1026 to 1041.
    for (int i = 0; i < 200; ++i)
      rest += "insert into FILESALREADYDOWNLOADED (md5hash, description, result) values ('', 'Artist - Failed " +
              std::to_string(i) + "', " + std::to_string(1026 + i % 16) + ");\n";
    rest += "commit;\n";
    std::string restFile = _folder + "/tool/rest.sql";
    std::ofstream(restFile) << rest;
    // The same script goes to both files, so the copy stays equal to _file.
    if (RunTool(_file, restFile) < 0 || RunTool(_toolFile, restFile) < 0) return false;
    // Our counters read the batch revision from the configuration, so it is set to the same batch
    // the SQL uses.
    _config.SetCurrentBatchRevision(_library.BatchRevision());
    _config.SetMusicFileUnscannedEstimate(0);
    return true;
  }

  void Lookups() {
    int step = _library.rows / kReps;
    std::vector<std::string> sql;
    for (int i = 0; i < kReps; ++i)
      sql.push_back(SqlFormat("select * from XFILES where md5hash = '%q' and RevisionDeleted is null;",
                              _library.TrackHash(i * step).c_str()));
    double ours = OursMs(kReps, [&](int i) {
      XFile file;
      _database->ReadXFileByMD5(_library.TrackHash(i * step), file);
    });
    Line("* ReadXFileByMD5 (by-hash lookup)", ours, ToolPerStatementMs(sql));

    sql.clear();
    for (int i = 0; i < kReps; ++i)
      sql.push_back(SqlFormat("select count(*) from FILESALREADYDOWNLOADED where MD5Hash = '%q';",
                              _library.TrackHash(i * step).c_str()));
    ours = OursMs(kReps, [&](int i) { _database->IsAlreadyDownloaded(_library.TrackHash(i * step)); });
    Line("* IsAlreadyDownloaded (each scanned file)", ours, ToolPerStatementMs(sql));

    // What the scan asks of every file it meets (its admission lookup).
    sql.clear();
    for (int i = 0; i < kReps; ++i)
      sql.push_back(SqlFormat(
          "select Id, RevisionAdded, RevisionDeleted, IsFolder, Size, DateModified, MusicUploadStatus, (case when "
          "MusicName is not null then 1 else 0 end) as MediaType from XFILES where RootId == 1 and FileHandle == "
          "'%q';",
          _library.Handle(i * step).c_str()));
    // Ours runs the very same SQL text in process, opening a handle per item inside the timed
    // span.
    ours = OursMs(kReps, [&](int i) {
      DatabaseHandle handle(_database->GetDatabase());
      handle.QueryInteger(sql[i].c_str());
    });
    Line("* row of a scanned file by root and path", ours, ToolPerStatementMs(sql));
  }

  void UploadQueue() {
    int revision = _library.BatchRevision();
    std::string waiting =
        "from XFILES as x left join FILESTOUPLOAD as f on f.XFileId = x.Id where x.MusicUploadStatus = 0 and "
        "x.RevisionDeleted is null and x.MusicUploadSelected = 1";
    std::vector<std::string> sql;
    for (int i = 0; i < 20; ++i) {
      std::string one = waiting + " and x.RevisionAdded = " + std::to_string(revision + i % kBatchRevisions) +
                        " order by x.Id";
      sql.push_back("select x.*, f.SessionUrl as SessionUrl, f.UploadUrl as UploadUrl " + one + ";");
      sql.push_back("update FILESTOUPLOAD set Status = 1 where XFileId in (select x.Id " + one + ");");
    }
    // 20 calls run over the ten batch revisions twice.
    double ours = OursMs(20, [&](int i) {
      std::vector<std::unique_ptr<UploadInfo>> uploads;
      _database->GetMusicToUpload(uploads, revision + i % kBatchRevisions);
    });
    Line("* GetMusicToUpload(revision) (each revision's upload)", ours, ToolPerStatementMs(sql) * 2);

    sql.clear();
    for (int i = 0; i < 10; ++i) {
      // Revision 0 drops the revision filter and takes up to 1024 rows instead.
      std::string one = waiting + " order by x.Id limit 1024";
      sql.push_back("select x.*, f.SessionUrl as SessionUrl, f.UploadUrl as UploadUrl " + one + ";");
      sql.push_back("update FILESTOUPLOAD set Status = 1 where XFileId in (select x.Id " + one + ");");
    }
    ours = OursMs(10, [&](int) {
      std::vector<std::unique_ptr<UploadInfo>> uploads;
      _database->GetMusicToUpload(uploads, 0);
    });
    Line("  GetMusicToUpload(0): 1024 waiting tracks (status check)", ours, ToolPerStatementMs(sql) * 2);
  }

  void Counters() {
    const char kCounted[] = " (xfiles.RevisionDeleted is null or xfiles.DeleteAfterUpload = 1) and isFolder = 0 ";
    int batch = _library.BatchRevision();
    std::vector<std::string> queries = {
        SqlFormat("select count(distinct(md5hash)) from XFILES where %s and MusicUploadStatus in (1, 2, 5) and "
                  "RevisionAdded >= %d and RevisionAdded < %u;",
                  kCounted, batch, 2147483647u),
        SqlFormat("select count(distinct(md5hash)) from XFILES where %s and MusicUploadStatus not in (1, 2, 5, 0, -1, "
                  "24) and RevisionAdded >= %d and RevisionAdded < %u;",
                  kCounted, batch, 2147483647u),
        "select (select count(*) from SCANFAILURES where ErrorReason < 7) + (select count(*) from SCANFAILURES "
        "where ErrorReason > 7);",
        SqlFormat("select count(distinct(md5hash)) from XFILES where %s and MusicUploadSelected = 1 and "
                  "MusicUploadStatus is not 24 and RevisionAdded >= %u and RevisionAdded < %u;",
                  kCounted, static_cast<unsigned>(batch), 2147483647u),
    };
    std::vector<std::string> sql;
    // 50 copies of the four queries make 200 statements. Per-statement time × 4 gives one set,
    // matching one iteration of ours.
    for (int i = 0; i < 50; ++i) sql.insert(sql.end(), queries.begin(), queries.end());
    double tool = ToolPerStatementMs(sql) * 4;
    double ours = OursMs(50, [&](int) {
      _database->GetUploadedFileCount(2147483647);
      _database->GetFailedFileCount(2147483647);
      _database->GetScanFailureCount();
      _database->GetXFileCount(MEDIATYPE_MUSIC, static_cast<uint32_t>(batch), 2147483647);
    });
    Line("* UpdateStatusCounters: its four queries (batch of 10 revisions)", ours, tool);
    // Compared with the same four-query tool time; the tool does none of the preference writes.
    ours = OursMs(20, [&](int) { _database->UpdateStatusCounters(); });
    Line("  UpdateStatusCounters with its four preference writes", ours, tool);

    // The first upload of a library: every track in the current batch.
    _config.SetCurrentBatchRevision(0);
    for (std::string& query : sql) {
      size_t at = query.find(">= " + std::to_string(batch));
      // Replaces ">= batch" with ">= 0": batch 3116 makes ">= 3116", 3 + 4 = 7 characters, which
      // becomes ">= 0". The fourth query prints the batch with %u and matches as well.
      if (at != std::string::npos) query.replace(at, 3 + std::to_string(batch).size(), ">= 0");
    }
    tool = ToolPerStatementMs(sql) * 4;
    ours = OursMs(5, [&](int) {
      _database->GetUploadedFileCount(2147483647);
      _database->GetFailedFileCount(2147483647);
      _database->GetScanFailureCount();
      _database->GetXFileCount(MEDIATYPE_MUSIC, 0, 2147483647);
    });
    Line("  the same four queries, whole library in the batch", ours, tool);
    _config.SetCurrentBatchRevision(batch);
  }

  void FailureReport() {
    int batch = _library.BatchRevision();
    // Each query with the column the report reads.
    std::vector<std::pair<std::string, const char*>> queries;
    // 11 reason queries, plus 45 statuses (27 from 3 to 29 and 18 from 1024 to 1041) under two
    // comparisons, plus 45 download queries, give 146 queries.
    for (int reason = 0; reason <= 10; ++reason)
      queries.emplace_back(SqlFormat("select FilePath from SCANFAILURES where ErrorReason = %d;", reason), "FilePath");
    std::vector<int> statuses;
    for (int status = 3; status <= 29; ++status) statuses.push_back(status);
    for (int status = 1024; status <= 1041; ++status) statuses.push_back(status);
    for (const char* comparison : {">=", "<"})
      for (int status : statuses)
        queries.emplace_back(
            SqlFormat("select FileHandle, strftime('%%s', RowLastModified) as row_epoch, strftime('%%s', "
                      "MusicUploadStatusLastModified) as status_epoch from XFILES where MusicUploadStatus = %d and "
                      "RevisionAdded %s %d and  (xfiles.RevisionDeleted is null or xfiles.DeleteAfterUpload = 1)  "
                      "and isFolder = 0 group by md5hash;",
                      status, comparison, batch),
            "FileHandle");
    for (int status : statuses)
      queries.emplace_back(SqlFormat("select description from FILESALREADYDOWNLOADED where result = %d;", status),
                           "description");

    size_t rows = 0;
    // The body runs three times because OursMs repeats it, so rows is divided by 3 in the label to
    // give one pass.
    double ours = OursMs(1, [&](int) {
      DatabaseHandle handle(_database->GetDatabase());
      for (const auto& query : queries) {
        // A query that fails to start is skipped.
        if (!handle.BeginQuery(query.first.c_str())) continue;
        while (handle.NextRow()) rows += strlen(handle.GetString(query.second)) > 0 ? 1 : 0;
        handle.EndQuery();
      }
    });
    std::vector<std::string> sql;
    for (const auto& query : queries) sql.push_back(query.first);
    Line("  failure report: all " + std::to_string(sql.size()) + " queries, " + std::to_string(rows / 3) +
             " rows (whole)",
         ours, ToolPerStatementMs(sql) * static_cast<double>(sql.size()));
  }

  void Writes() {
    // 50 updates, one every rows / 50 rows: a step of 2000 at 100,000 rows.
    int step = _library.rows / 50;
    std::vector<std::string> sql;
    // Without begin, each update is its own commit, matching the "one commit" label. These run
    // after ours and write the same rows again.
    for (int i = 0; i < 50; ++i)
      sql.push_back(SqlFormat("update XFILES set ServerId = '%q', MusicUploadStatus=%d where md5hash = '%q';",
                              ("srv-" + std::to_string(i)).c_str(), 1, _library.TrackHash(i * step).c_str()));
    double ours = OursMs(50, [&](int i) {
      _database->UpdateServerId(_library.TrackHash(i * step), ("srv-" + std::to_string(i)).c_str(), XFILE_MATCHED);
    });
    Line("* UpdateServerId (a write: one commit)", ours, ToolPerStatementMs(sql));
  }

  Options _options;
  std::string _folder;
  Library _library;
  ConfigManager _config;
  Processor _owner;
  std::unique_ptr<LocalFileDatabase> _database;
  // Our database file, on which every tool query runs.
  std::string _file;
  // The copy filled by the tool's inserts in Populate.
  std::string _toolFile;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
      options.folder = argv[++i];
    } else if (strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      options.rows = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--without-lookup-indexes") == 0) {
      options.withoutLookupIndexes = true;
    } else {
      // An unknown option or a missing value prints usage and exits with 2.
      fprintf(stderr, "usage: %s [--folder DIR] [--rows N] [--without-lookup-indexes]\n", argv[0]);
      return 2;
    }
  }
  // At least 1000 rows give at least 32 revisions, so the ten batch revisions start at revision 23
  // or later.
  if (options.rows < 1000) options.rows = 1000;
  // mkdtemp fills in the XXXXXX of this buffer in place.
  std::string pattern = options.folder + "/brellow-bench-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    fprintf(stderr, "cannot make a folder in %s\n", options.folder.c_str());
    return 1;
  }
  bool ok = false;
  {
    // The inner scope destroys Bench, clearing TheConfig and the database, before the folder is
    // removed.
    Bench bench(options, pattern);
    ok = bench.Run();
  }
  // FTW_DEPTH visits contents before their folder, so remove empties each folder before deleting
  // it. FTW_PHYS stops symbolic links from being followed. Removal runs whether or not the bench
  // succeeded.
  nftw(pattern.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
       FTW_DEPTH | FTW_PHYS);
  if (!ok) fprintf(stderr, "the benchmark failed\n");
  return ok ? 0 : 1;
}
