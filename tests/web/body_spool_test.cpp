// Request bodies beyond the memory part go to a temporary file as they arrive:
// uploads are parsed and saved from there, a client that stops mid-upload
// leaves no file, and large uploads at once keep the server's memory flat.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "web/server.hpp"

namespace {

namespace fs = std::filesystem;

// The resident memory of this process in bytes (VmRSS).
std::size_t ResidentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

// The open descriptors of this process that name a file in `folder`.
int OpenFilesIn(const fs::path& folder) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && target.string().rfind(folder.string(), 0) == 0) ++n;
  }
  return n;
}

// Whether `folder` comes to have `n` open files within two seconds (the
// server lets a request go only after its answer is sent).
bool OpenFilesBecome(const fs::path& folder, int n) {
  for (int i = 0; i < 100; ++i) {
    if (OpenFilesIn(folder) == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The byte at offset i of a generated file.
char Pattern(std::uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 4096) % 26); }

// A connection that sends a multipart upload of a generated file of `size`
// bytes piece by piece, never holding it whole.
class Uploader {
 public:
  explicit Uploader(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Uploader() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Sends the request; with `stop_after` set, only that many bytes of the
  // file, and then the connection closes.
  bool Send(const std::string& path, std::uint64_t size, std::uint64_t stop_after = 0) {
    const std::string head = "--XB\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
                             "--XB\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--XB--\r\n";
    const std::uint64_t length = head.size() + size + tail.size();
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                          "Content-Type: multipart/form-data; boundary=XB\r\nContent-Length: " +
                          std::to_string(length) + "\r\n\r\n" + head;
    if (!All(request)) return false;
    std::string piece(64 * 1024, '\0');
    const std::uint64_t until = stop_after ? stop_after : size;
    for (std::uint64_t sent = 0; sent < until;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), until - sent));
      for (std::size_t i = 0; i < n; ++i) piece[i] = Pattern(sent + i);
      if (!All(std::string_view(piece.data(), n))) return false;
      sent += n;
    }
    if (stop_after) return true;
    return All(tail);
  }
  // The whole answer, up to the server's close.
  std::string Answer() {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  bool ok() const { return ok_; }

 private:
  bool All(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  int fd_ = -1;
  bool ok_ = false;
};

class BodySpool : public ::testing::Test {
 protected:
  void SetUp() override {
    web::SetMode(web::Mode::Release);
    dir_ = fs::temp_directory_path() / ("morvane-spool-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "spool");
    fs::create_directories(dir_ / "saved");
    // Saves the form's file and tells its size, its note and whether the body was in a file.
    engine_.POST("/upload", web::Step("upload", [this](web::Context& c) {
                   const web::FormFile* f = c.FormFileOf("file");
                   if (f == nullptr) return c.String(400, "no file: " + c.FormError());
                   std::string error;
                   const std::string target = (dir_ / "saved" / std::to_string(++saved_)).string();
                   if (!f->SaveTo(target, error)) return c.String(500, error);
                   c.String(200, std::to_string(f->Size()) + " " + c.PostForm("note").value_or("-") + " " +
                                     (c.BodyInFile() ? "file" : "memory"));
                 }));
    engine_.POST("/echo", web::Step("echo", [](web::Context& c) {
                   c.String(200, std::to_string(c.BodySize()) + ":" + std::string(c.Body().substr(0, 8)) + ":" +
                                     c.PostForm("k").value_or("-"));
                 }));
    web::ServerOptions o;
    o.address = "127.0.0.1";
    o.body_memory_limit = 64 * 1024;
    o.spool_folder = (dir_ / "spool").string();
    o.multipart_limit = std::size_t{200} << 20;
    server_ = std::make_unique<web::Server>(engine_, o);
    ASSERT_EQ(server_->Start(), "");
  }
  void TearDown() override {
    server_->Stop();
    fs::remove_all(dir_);
  }

  // The saved file is the generated one.
  void ExpectSaved(int n, std::uint64_t size) {
    const fs::path p = dir_ / "saved" / std::to_string(n);
    ASSERT_EQ(fs::file_size(p), size);
    std::ifstream in(p, std::ios::binary);
    std::string got(4096, '\0');
    for (std::uint64_t at : {std::uint64_t{0}, size / 2, size - 4096}) {
      in.seekg(static_cast<std::streamoff>(at));
      in.read(got.data(), 4096);
      for (std::size_t i = 0; i < 4096; ++i) ASSERT_EQ(got[i], Pattern(at + i)) << "at " << at + i;
    }
  }

  fs::path dir_;
  web::Engine engine_;
  std::unique_ptr<web::Server> server_;
  std::atomic<int> saved_{0};
};

TEST_F(BodySpool, SmallBodiesStayInMemoryAndLargeOnesAreReadFromTheirFile) {
  webtest::HttpClient client(server_->port());
  const std::string small = "--B\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nn\r\n--B\r\n"
                            "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\nabc\r\n--B--\r\n";
  auto r = client.Send("POST", "/upload", {{"Content-Type", "multipart/form-data; boundary=B"}}, small);
  EXPECT_EQ(r.body, "3 n memory");
  // A body of a declared length over the memory part goes to a file at once.
  {
    Uploader up(server_->port());
    ASSERT_TRUE(up.ok());
    ASSERT_TRUE(up.Send("/upload", 5 << 20));
    EXPECT_NE(up.Answer().find("\r\n\r\n" + std::to_string(5 << 20) + " hello file"), std::string::npos);
    ExpectSaved(2, 5 << 20);
  }
  // A chunked body of unknown length moves to a file once it passes the memory
  // part; other bodies than forms are read from their file as well.
  const std::string form = "k=" + std::string(100 * 1024, 'v');
  std::string chunks;
  for (std::size_t at = 0; at < form.size(); at += 10000) {
    const std::string piece = form.substr(at, 10000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    chunks += std::string(size) + "\r\n" + piece + "\r\n";
  }
  const std::string answer = webtest::RawExchange(
      server_->port(), "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
                       "application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n");
  EXPECT_NE(answer.find("\r\n\r\n" + std::to_string(form.size()) + ":k=vvvvvv:" + std::string(100 * 1024, 'v')),
            std::string::npos)
      << answer.substr(0, 300);
  EXPECT_TRUE(OpenFilesBecome(dir_ / "spool", 0)) << "the files go with their requests";
  EXPECT_TRUE(fs::is_empty(dir_ / "spool"));
}

TEST_F(BodySpool, AClientThatStopsMidUploadLeavesNoFile) {
  {
    Uploader up(server_->port());
    ASSERT_TRUE(up.ok());
    ASSERT_TRUE(up.Send("/upload", 20 << 20, 8 << 20));
    // The server holds the body in a file of its folder while it arrives.
    EXPECT_TRUE(OpenFilesBecome(dir_ / "spool", 1));
    EXPECT_TRUE(fs::is_empty(dir_ / "spool")) << "the file has no name";
  }
  EXPECT_TRUE(OpenFilesBecome(dir_ / "spool", 0)) << "the file went with the connection";
  EXPECT_TRUE(fs::is_empty(dir_ / "spool"));
  EXPECT_EQ(saved_.load(), 0);
}

TEST_F(BodySpool, FourLargeUploadsAtOnceKeepTheMemoryFlat) {
  constexpr std::uint64_t kSize = std::uint64_t{50} << 20;
  const std::size_t before = ResidentBytes();
  std::atomic<bool> done{false};
  std::atomic<std::size_t> peak{before};
  std::thread watch([&] {
    while (!done.load()) {
      std::size_t now = ResidentBytes();
      if (now > peak.load()) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::string> answers(4);
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&, i] {
      Uploader up(server_->port());
      if (up.ok() && up.Send("/upload", kSize)) answers[static_cast<std::size_t>(i)] = up.Answer();
    });
  }
  for (auto& t : clients) t.join();
  done = true;
  watch.join();
  for (const auto& a : answers) EXPECT_NE(a.find(std::to_string(kSize) + " hello file"), std::string::npos) << a;
  for (int n = 1; n <= 4; ++n) ExpectSaved(n, kSize);
  // 200 MB went through; the server held a few buffers of it at a time.
  EXPECT_LT(peak.load() - before, std::size_t{40} << 20) << "before " << before << ", peak " << peak.load();
}

}  // namespace
