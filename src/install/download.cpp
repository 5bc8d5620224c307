/*
 * Puts the database folder in place from a zip archive. downloadMysql steers the path: it takes an
 * archive already on disk when CheckArchive passes it, otherwise DownloadWithFallback tries the
 * sources, and then unzip and CopyFiles fill the folder. Each source gets one ConcurrentDownload,
 * whose Worker threads share an Attempt: they take byte ranges from its queue and write them at
 * their own offsets in one file, while a condition variable tells the calling thread of the end or
 * the first error. Functions that return an optional string leave it empty on success and put the
 * message in it on failure.
 */
#include "install/download.hpp"
#include "utils/convert.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <glob.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace morvane::install {
namespace {

namespace fs = std::filesystem;

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string StatusText(long code) {
  static const std::pair<long, const char*> reasons[] = {
      {200, "OK"},          {206, "Partial Content"}, {301, "Moved Permanently"}, {302, "Found"},
      {400, "Bad Request"}, {401, "Unauthorized"},    {403, "Forbidden"},         {404, "Not Found"},
      {416, "Range Not Satisfiable"},                 {429, "Too Many Requests"}, {500, "Internal Server Error"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"},                         {504, "Gateway Timeout"}};
  for (const auto& [c, text] : reasons)
    if (c == code) return std::to_string(code) + " " + text;
  return std::to_string(code);
}

// The options of every request: no signals (several threads), redirects
// followed, HTTP and HTTPS only.
void CommonOptions(CURL* curl, const std::string& url) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl checks the given URL against the list above and redirect targets against this one, so
  // both are needed to keep a redirect from leading to another scheme.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

// What all workers of one attempt share.
struct Attempt {
  std::string url;
  int fd = -1;
  long long size = 0;
  std::chrono::steady_clock::time_point deadline;
  std::atomic<bool> cancelled{false};
  // Guards next, done, running and error while workers run; cancelled is atomic instead, because
  // transfers read it without the lock. The mutex is not recursive, so FetchChunk must have
  // released it before Worker calls Fail.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<ChunkTask> queue;
  std::size_t next = 0;
  // Bytes of chunks that arrived completely; a chunk still in transfer is not counted.
  long long done = 0;
  int running = 0;
  std::optional<std::string> error;

  // The first error is kept; it cancels the attempt.
  void Fail(const std::string& e) {
    {
      std::lock_guard lock(mu);
      if (!error) error = e;
    }
    // error is set before the waiting thread is woken, so its condition holds. Workers in the
    // middle of a transfer notice the flag through Abort or WriteChunk.
    cancelled = true;
    cv.notify_all();
  }
};

// State of one request, which libcurl hands to WriteChunk as the user pointer. It lives on
// FetchChunk's stack, which is enough because curl_easy_perform returns only after the last
// callback. The two error fields carry out reasons that libcurl's own result code cannot express.
struct ChunkWrite {
  Attempt* attempt;
  ChunkTask chunk;
  CURL* curl = nullptr;
  long long written = 0;
  std::optional<std::string> error;         // writing failed
  std::optional<std::string> status_error;  // the answer is not the part asked for
};

// The answer's status, checked before its body is written.
std::optional<std::string> StatusProblem(const ChunkWrite& w) {
  // With 5 MiB chunks, a 3 MiB file is the single chunk 0 to 3145727 and a plain 200 will do,
  // while a 12 MiB file needs 206 for each of its three chunks.
  long status = 0;
  curl_easy_getinfo(w.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200 && status != 206) return "服务器返回错误状态码: " + StatusText(status);
  // A whole answer to a request for a part would be written over its
  // neighbours: such a source is not used.
  if (status == 200 && !(w.chunk.start == 0 && w.chunk.end == w.attempt->size - 1))
    return "服务器返回错误状态码: " + StatusText(status) + " (the source ignores ranged requests)";
  return std::nullopt;
}

// libcurl calls this for each piece of the body. A return value other than the number of bytes
// given ends the transfer with a write error, so every refusal returns 0 and, unless the attempt
// is cancelled, leaves its reason in the ChunkWrite.
size_t WriteChunk(char* data, size_t size, size_t n, void* user) {
  auto* w = static_cast<ChunkWrite*>(user);
  const long long bytes = static_cast<long long>(size * n);
  // Bytes still missing from the range, both ends included: for the chunk 5 to 9 with 3 bytes
  // written, 9 - 5 + 1 - 3 = 2 are left.
  const long long room = w->chunk.end - w->chunk.start + 1 - w->written;
  if (w->attempt->cancelled) return 0;
  if (w->written == 0 && (w->status_error = StatusProblem(*w))) return 0;
  if (bytes > room) {
    w->error = "the answer is longer than the range asked for";
    return 0;
  }
  long long at = 0;
  while (at < bytes) {
    // pwrite takes its own offset and leaves the descriptor's position alone, so workers share one
    // descriptor without a lock. It may store less than asked, hence the loop. With start 5,
    // written 3 and at 0 the bytes go to offset 8.
    ssize_t r = ::pwrite(w->attempt->fd, data + at, static_cast<size_t>(bytes - at), w->chunk.start + w->written + at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      w->error = std::strerror(errno);
      return 0;
    }
    at += r;
  }
  w->written += bytes;
  return static_cast<size_t>(bytes);
}

// A nonzero return makes libcurl give up the transfer. It is called during stalls too, when
// WriteChunk gets no data, so a server that goes silent does not hold a worker past the deadline.
int Abort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* a = static_cast<Attempt*>(user);
  return a->cancelled || std::chrono::steady_clock::now() >= a->deadline ? 1 : 0;
}

// One ranged request; the error, or nothing.
std::optional<std::string> FetchChunk(Attempt& a, const ChunkTask& chunk) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return "创建请求失败: curl_easy_init";
  ChunkWrite w{&a, chunk, curl, 0, std::nullopt, std::nullopt};
  const std::string range = std::to_string(chunk.start) + "-" + std::to_string(chunk.end);
  CommonOptions(curl, a.url);
  curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 32768L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteChunk);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &w);
  // libcurl leaves the progress callback uncalled unless this is 0, and Abort would then never
  // run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Abort);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &a);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // The callback's reasons come before rc, which after a refused write would say no more than that
  // writing failed.
  if (w.status_error) return w.status_error;
  if (w.error) return "复制数据失败: " + *w.error;
  if (rc != CURLE_OK) return "请求失败: " + std::string(curl_easy_strerror(rc));
  // Catches an answer without a body: WriteChunk never ran for it, so its status has not been
  // checked yet.
  if (status != 200 && status != 206) return "服务器返回错误状态码: " + StatusText(status);
  // A transfer can end without a libcurl error and still fall short of the range, which would
  // leave a gap in the file.
  if (w.written != chunk.end - chunk.start + 1) return "复制数据失败: the answer ended early";
  std::lock_guard lock(a.mu);
  a.done += w.written;
  return std::nullopt;
}

// Takes chunks until none are left, the attempt is cancelled, the deadline passes or a chunk
// fails. Every way out leads to the decrement of running, which the wait in ConcurrentDownload
// depends on.
void Worker(Attempt& a) {
  for (;;) {
    ChunkTask chunk;
    {
      std::lock_guard lock(a.mu);
      // The test and the step of next share one lock, so no two workers get the same chunk.
      // Leaving at the deadline sets no error here; ConcurrentDownload recognises that case by the
      // chunks left over.
      if (a.next >= a.queue.size() || a.cancelled || std::chrono::steady_clock::now() >= a.deadline) break;
      chunk = a.queue[a.next++];
    }
    if (auto e = FetchChunk(a, chunk)) {
      a.Fail(*e);
      break;
    }
  }
  {
    // The waiting thread tests running under the same lock. A change outside it could fall between
    // that test and the sleep, and the wake-up would be lost.
    std::lock_guard lock(a.mu);
    --a.running;
  }
  a.cv.notify_all();
}

// Hashes the file in 64 KiB blocks, so memory use does not grow with the archive. The caller
// passes error in empty; text in it afterwards means failure.
std::string Sha256Hex(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return "";
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n));
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  if (n < 0) {
    error = std::strerror(errno);
    return "";
  }
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

std::optional<std::string> Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

// The count rounds up and the last chunk is cut at the file's end: size 12 with chunk_size 5 gives
// (12 + 4) / 5 = 3 chunks, 0 to 4, 5 to 9 and 10 to 11. Size 0 gives no chunks.
std::vector<ChunkTask> Chunks(long long size, long long chunk_size) {
  std::vector<ChunkTask> chunks;
  if (chunk_size <= 0) return chunks;
  const long long count = (size + chunk_size - 1) / chunk_size;
  for (long long i = 0; i < count; ++i)
    chunks.push_back({static_cast<int>(i), i * chunk_size, std::min((i + 1) * chunk_size - 1, size - 1)});
  return chunks;
}

// Asks for the headers only and follows redirects, so the size is that of the final answer. It
// stays -1 on failure, and also when a 200 answer names no length, which ConcurrentDownload
// refuses itself.
FileSize getFileSize(const std::string& url) {
  InitCurl();
  FileSize result;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result.error = "curl_easy_init failed";
    return result;
  }
  CommonOptions(curl, url);
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    result.error = std::string("Head \"") + url + "\": " + curl_easy_strerror(rc);
  } else if (status != 200) {
    result.error = "服务器返回非200状态码: " + StatusText(status);
  } else {
    result.size = length;
  }
  return result;
}

std::optional<std::string> ConcurrentDownload(const std::string& url, const DownloadConfig& config) {
  FileSize size = getFileSize(url);
  if (size.error) return size.error;
  // Opened once the size request has succeeded, so a source that does not answer leaves the
  // existing file as it was. O_TRUNC then drops what another source's attempt left behind.
  int fd = ::open(config.OutputPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return "创建文件失败: " + std::string(std::strerror(errno));
  // Gives the file its full length at once, so chunks can be written in any order. A failed
  // attempt can therefore leave a file of the right size with gaps, which the digest in
  // CheckArchive tells from a complete one.
  if (size.size < 0 || ::ftruncate(fd, size.size) != 0) {
    std::string why = size.size < 0 ? "the answer gave no length" : std::strerror(errno);
    ::close(fd);
    return "预分配空间失败: " + why;
  }
  Attempt a;
  a.url = url;
  a.fd = fd;
  a.size = size.size;
  a.deadline = std::chrono::steady_clock::now() + config.Timeout;
  a.queue = Chunks(size.size, config.ChunkSize);

  std::thread progress;
  std::mutex progress_mu;
  std::condition_variable progress_cv;
  bool finished = false;
  if (config.ProgressFunc && size.size > 0) {
    progress = std::thread([&] {
      std::unique_lock lock(progress_mu);
      // Sleeps one interval at a time and ends at once when finished is set. Progress moves by
      // whole chunks: one 5 MiB chunk of a 12 MiB file shows 5 * 100 / 12, about 41.67.
      while (!progress_cv.wait_for(lock, config.ProgressInterval, [&] { return finished; })) {
        long long done = 0;
        {
          std::lock_guard attempt_lock(a.mu);
          done = a.done;
        }
        config.ProgressFunc(static_cast<double>(done) * 100.0 / static_cast<double>(size.size));
      }
    });
  }

  std::vector<std::thread> workers;
  const int count = std::min<int>(config.MaxConcurrency, static_cast<int>(a.queue.size()));
  // Set before the first thread starts, or the wait below could see 0 too early. An empty file has
  // no chunks, so the count stays 0 and the wait ends at once.
  a.running = count;
  for (int i = 0; i < count; ++i) workers.emplace_back([&a] { Worker(a); });
  {
    std::unique_lock lock(a.mu);
    bool ended = a.cv.wait_until(lock, a.deadline, [&] { return a.running == 0 || a.error.has_value(); });
    // Set under the lock before the workers are stopped, so their abort messages cannot replace
    // it.
    if (!ended && !a.error) a.error = "context deadline exceeded";
  }
  a.cancelled = true;
  // Every worker has ended before the file is closed, so that none writes into
  // the file of the next source's attempt.
  for (std::thread& t : workers) t.join();
  {
    // The progress thread tests finished under this mutex, so the change cannot be missed. It uses
    // a, size and config by reference and has to be joined before they go.
    std::lock_guard lock(progress_mu);
    finished = true;
  }
  progress_cv.notify_all();
  if (progress.joinable()) progress.join();
  ::close(fd);
  if (!a.error) {
    std::lock_guard lock(a.mu);
    // Workers that meet the deadline between two chunks leave without an error, and running then
    // reaches 0 as after a success. Chunks nobody took show that the file is incomplete.
    if (a.next < a.queue.size()) a.error = "context deadline exceeded";
  }
  return a.error;
}

// Takes the config by value because it fills in defaults that ConcurrentDownload relies on: with a
// ChunkSize of 0, for one, Chunks would return no work.
std::optional<std::string> DownloadWithFallback(DownloadConfig config) {
  if (config.URLs.empty()) return "至少需要一个下载URL";
  InitCurl();
  if (config.ChunkSize <= 0) config.ChunkSize = 5242880;
  if (config.MaxConcurrency <= 0) config.MaxConcurrency = 16;
  if (config.Timeout.count() <= 0) config.Timeout = std::chrono::seconds(1800);
  if (config.ProgressInterval.count() <= 0) config.ProgressInterval = std::chrono::milliseconds(500);
  std::optional<std::string> last;
  for (const std::string& url : config.URLs) {
    last = ConcurrentDownload(url, config);
    // Verify runs only after a complete download, and its message becomes the attempt's error, so
    // the loop treats both kinds of failure alike.
    if (!last && config.Verify) last = config.Verify(config.OutputPath);
    if (!last) return std::nullopt;
  }
  return "所有下载源尝试失败: " + *last;
}

std::optional<std::string> CheckArchive(const std::string& path, long long size, const std::string& sha256) {
  std::error_code ec;
  std::uintmax_t actual = fs::file_size(path, ec);
  if (ec) return ec.message();
  if (static_cast<long long>(actual) != size)
    return "the archive has " + std::to_string(actual) + " bytes, not " + std::to_string(size);
  if (sha256.empty()) return "no expected SHA-256 digest of the archive is set (archive.sha256): it is not taken";
  std::string error;
  std::string digest = Sha256Hex(path, error);
  if (!error.empty()) return error;
  if (digest != utils::LowerAscii(sha256)) return "the archive's SHA-256 digest is " + digest + ", not " + utils::LowerAscii(sha256);
  return std::nullopt;
}

std::optional<std::string> unzip(const std::string& archive, const std::string& folder) {
  int zerr = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &zerr);
  if (z == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string text = "open " + archive + ": " + zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
  }
  struct Closer {
    zip_t* z;
    ~Closer() { zip_discard(z); }
  } closer{z};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "mkdir " + folder + ": " + ec.message();
  const fs::path root = fs::absolute(folder, ec).lexically_normal();
  // The closing slash makes the prefix test compare whole folder names: with the root /w/mysql8.0,
  // the path /w/mysql8.0x/a does not begin with /w/mysql8.0/.
  const std::string prefix = root.string() + "/";
  zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    std::string name = raw == nullptr ? "" : raw;
    std::string target = (root / name).lexically_normal().string();
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
    // Entries made on Unix keep the file mode in the upper 16 bits: 0x81A40000 gives 0100644, a
    // regular file. Other entries count as 0 and get 0644 below.
    const mode_t unix_mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    // Absolute names, names that climb out, names with a backslash (a
    // separator where the archive was made) and links are all refused.
    bool escapes = name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
                   S_ISLNK(unix_mode) || (target + "/").rfind(prefix, 0) != 0 || target.size() <= prefix.size() - 1;
    // Refuses a part between slashes that is exactly "..", even where the path would stay inside:
    // "a/../b" is cut into "a" and, from 2 to 4, "..", while "a..b" passes.
    for (std::size_t at = 0; !escapes && at <= name.size();) {
      std::size_t end = name.find('/', at);
      if (end == std::string::npos) end = name.size();
      escapes = name.compare(at, end - at, "..") == 0 && end - at == 2;
      at = end + 1;
    }
    if (escapes) return "非法文件路径: " + target;
    if (name.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) return "mkdir " + target + ": " + ec.message();
      continue;
    }
    fs::create_directories(fs::path(target).parent_path(), ec);
    if (ec) return "mkdir " + fs::path(target).parent_path().string() + ": " + ec.message();
    mode_t mode = (unix_mode & 0777) != 0 ? (unix_mode & 0777) : 0644;
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so nothing
    // is written through such a link.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) return Errno("open " + target);
    zip_file_t* entry = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (entry == nullptr) {
      ::close(out);
      return "open " + name + " in the archive: " + std::string(zip_strerror(z));
    }
    char buf[32768];
    zip_int64_t n;
    std::optional<std::string> failure;
    while ((n = zip_fread(entry, buf, sizeof buf)) > 0) {
      if (::write(out, buf, static_cast<size_t>(n)) != n) {
        failure = Errno("write " + target);
        break;
      }
    }
    if (n < 0 && !failure) failure = "read " + name + ": " + std::string(zip_file_strerror(entry));
    zip_fclose(entry);
    if (::close(out) != 0 && !failure) failure = Errno("close " + target);
    if (failure) return failure;
  }
  return std::nullopt;
}

std::optional<std::string> copyFile(const std::string& source, const std::string& target) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Errno("open " + source);
  int out = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    ::close(in);
    return Errno("open " + target);
  }
  std::optional<std::string> failure;
  char buf[65536];
  ssize_t n;
  while (!failure && (n = ::read(in, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno != EINTR) failure = Errno("read " + source);
      continue;
    }
    if (::write(out, buf, static_cast<size_t>(n)) != n) failure = Errno("write " + target);
  }
  struct stat st {};
  if (!failure && ::fsync(out) != 0) failure = Errno("sync " + target);
  // The mode is set explicitly from the open source because the one given at creation is subject
  // to the umask; copied programs stay executable this way.
  if (!failure && ::fstat(in, &st) == 0 && ::fchmod(out, st.st_mode & 07777) != 0) failure = Errno("chmod " + target);
  ::close(in);
  ::close(out);
  return failure;
}

std::optional<std::string> copyDir(const std::string& source, const std::string& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return "mkdir " + target + ": " + ec.message();
  // The walk is finished before the first file is created, so the copies cannot turn up in it.
  // Sorting puts a folder ahead of its contents, as "a" comes before "a/b".
  std::vector<fs::path> entries;
  for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) return "walk " + source + ": " + ec.message();
  std::sort(entries.begin(), entries.end());
  for (const fs::path& p : entries) {
    const fs::path to = fs::path(target) / fs::relative(p, source, ec);
    // Links are not followed: a symbolic link is neither a folder nor a regular file here and is
    // passed over, as are sockets and other special files.
    fs::file_status st = fs::symlink_status(p, ec);
    if (fs::is_directory(st)) {
      fs::create_directories(to, ec);
      if (!ec) fs::permissions(to, st.permissions(), ec);
      if (ec) return "mkdir " + to.string() + ": " + ec.message();
    } else if (fs::is_regular_file(st)) {
      if (auto e = copyFile(p.string(), to.string())) return e;
    }
  }
  return std::nullopt;
}

std::optional<std::string> CopyFiles(const std::string& pattern, const std::string& folder) {
  glob_t found{};
  int rc = ::glob(pattern.c_str(), 0, nullptr, &found);
  if (rc == GLOB_NOMATCH) {
    globfree(&found);
    return "没有找到匹配的文件";
  }
  if (rc != 0) {
    globfree(&found);
    return "解析源路径失败: glob " + pattern;
  }
  std::vector<std::string> matches(found.gl_pathv, found.gl_pathv + found.gl_pathc);
  globfree(&found);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "创建目标目录失败: " + ec.message();
  for (const std::string& match : matches) {
    fs::file_status st = fs::status(match, ec);
    if (ec) return "获取文件信息失败: " + ec.message();
    const std::string target = (fs::path(folder) / fs::path(match).filename()).string();
    if (fs::is_directory(st)) {
      if (auto e = copyDir(match, target)) return "复制目录失败: " + *e;
    } else if (auto e = copyFile(match, target)) {
      return "复制文件失败: " + *e;
    }
  }
  return std::nullopt;
}

void downloadMysql(InstallRun& run) {
  const InstallSettings& s = run.settings;
  run.log->Message("\n=== 下载数据库 MySQL 8.0 ===");
  std::error_code ec;
  const std::string folder = "./mysql8.0";
  const std::string archive = "./" + s.archive;
  // A folder whose state cannot be read counts as present, so the steps that remove and refill it
  // run only when it is known to be missing.
  const bool folder_missing = !fs::exists(folder, ec) && !ec;
  if (!folder_missing) run.log->Message("mysql8.0目录已经存在，无需下载");
  bool complete = false;
  if (fs::exists(archive, ec) || ec) {
    (void)fs::file_size(archive, ec);
    if (ec) {
      run.log->Error("文件已经存在但获取文件大小失败: " + ec.message());
    } else if (!CheckArchive(archive, s.archive_size, s.archive_sha256)) {
      complete = true;
      run.log->Error(s.archive + "文件已经存在，无需下载");
    }
  }
  if (folder_missing && !complete) {
    if (s.sources.empty()) {
      // The database server is this system's: the folder holds only the
      // configuration and the data that the next step writes.
      run.log->Message("未设置下载源 (archive.sources): 使用本机的数据库服务器 " + s.mysql_server);
      fs::create_directories(folder, ec);
      return;
    }
    DownloadConfig config;
    config.URLs = s.sources;
    config.OutputPath = archive;
    config.ChunkSize = s.chunk_size;
    config.MaxConcurrency = s.concurrency;
    config.Timeout = std::chrono::seconds(s.timeout_seconds);
    std::ostream& out = run.log->out();
    // Called on the progress thread. The carriage return puts each value over the one before, and
    // writing to the stream directly keeps these lines out of the log file.
    config.ProgressFunc = [&out](double percent) {
      char line[64];
      std::snprintf(line, sizeof line, "\r下载进度: %.2f%%", percent);
      out << line << std::flush;
    };
    config.Verify = [&s](const std::string& path) -> std::optional<std::string> {
      if (auto e = CheckArchive(path, s.archive_size, s.archive_sha256)) return "下载的文件未通过校验: " + *e;
      return std::nullopt;
    };
    if (auto e = DownloadWithFallback(config)) {
      out << "\n下载失败: " << *e << "\n" << std::flush;
      return;
    }
    out << "\n下载完成!\n" << std::flush;
  }
  if (!folder_missing) {
    run.log->Message("mysql8.0 文件夹已经存在无需解压缩!");
    return;
  }
  fs::remove_all(folder, ec);
  if (auto e = unzip(archive, folder)) {
    // A refused or broken archive leaves nothing that the next steps (or the
    // next run) would take for the database's folder.
    fs::remove_all(folder, ec);
    run.log->out() << "解压失败: " << *e << "\n" << std::flush;
    return;
  }
  // The archive's contents are expected inside one top folder; they are copied a level up, so that
  // bin in it becomes ./mysql8.0/bin, and the top folder is then removed.
  const std::string top = folder + "/" + s.archive_top_folder;
  if (auto e = CopyFiles(top + "/*", folder)) {
    run.log->out() << "移动文件失败: " << *e << "\n" << std::flush;
    return;
  }
  fs::remove_all(top, ec);
  run.log->Message("解压完成!");
}

}  // namespace morvane::install
