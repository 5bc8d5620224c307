#pragma once

// A program folder of a test's own: a copy of the checkout's "resource"
// folder (language files, mail and page templates, access policy) in a new
// folder below the system's temporary folder, removed with the object. What
// the server writes into its program folder (the notification files of test
// mode, uploads into the default folders) lands there, never in the checkout.

#include <string>

namespace morvane::test {

class ProgramFolder {
 public:
  ProgramFolder();
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  // The folder, ending with "/" as the program folder does; empty when the
  // checkout was not found or the copy failed (`error` says why).
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::string error_;
};

}  // namespace morvane::test
