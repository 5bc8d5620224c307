/*
 * Tells whether the demonstration routes are open and keeps their single upload in a folder of the
 * temporary directory named after the process id.
 */
#include "service/files/echo_upload.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "global/config.hpp"

namespace morvane::service {

bool DemoRoutesOpen() {
  const std::string& env = GlobalConfig.System.Env;
  return env == "dev" || env == "test";
}

Error SaveEchoUpload(std::string_view content, std::string& name) {
  name = "logo.png";
  std::error_code ec;
  // One folder per process, so that two servers on one machine do not share it.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path(ec) / ("morvane-echo-" + std::to_string(::getpid()));
  if (ec) return Error(ec.message());
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error(ec.message());
  const std::filesystem::path file = dir / name;
  // The content goes to a second name in the same folder, and so on the same file system, which
  // lets the rename replace the kept file in one step. A failed write leaves the earlier upload in
  // place.
  const std::filesystem::path part = dir / (name + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return Error("the upload could not be saved");
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return Error("the upload could not be saved");
  }
  // The block above has closed the stream by now, so its buffered bytes are handed over before the
  // file takes its final name.
  std::filesystem::rename(part, file, ec);
  if (ec) return Error("the upload could not be saved");
  return {};
}

}  // namespace morvane::service
