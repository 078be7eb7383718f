// The files a run writes, and the rule they follow: nothing that exists is replaced, removed or
// changed in mode unless it is an output the user named and the run succeeded.
//
// Each output is written to an unnamed temporary file in its target's own directory (a named
// one where the file system has no unnamed files), so nothing is left behind by a run that ends
// however it ends. A symbolic link is followed: the file it names takes the output, the link stays.
// Every output is written whole and synced before any is put in place; then all are put in place
// together, and a failure midway restores the files already replaced.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace varnek {

// What a run reads and writes, checked before it starts: outputs that are not regular files, that
// name the same file as an input or another output, links that loop or lead into a directory that
// is missing or cannot be written, and "-" where standard output makes no sense, are refused with
// one line.
class FilePlan {
 public:
  void input(const std::string &path, const std::string &what);
  void output(const std::string &path, const std::string &what, bool may_be_stdout);
  void check() const;

 private:
  struct File {
    std::string path, what;
    bool output, may_be_stdout;
  };
  std::vector<File> files_;
};

// The file an output path writes to: links followed to their end (which need not exist yet),
// directories made canonical. Throws SimError naming `what` for a loop or a missing directory.
std::string OutputTarget(const std::string &path, const std::string &what);

class OutputFile {
 public:
  OutputFile(std::string path, std::string what);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  std::ostream &stream() { return *stream_; }
  // Everything written has reached the disk (or standard output); throws SimError otherwise.
  void finish();
  const std::string &path() const { return path_; }
  const std::string &what() const { return what_; }
  // The temporary file's descriptor, for a writer in another process (-1 for standard output).
  int fd() const { return fd_; }
  // The bytes written so far, from the start (for checks of what another process wrote).
  std::string read_back() const;

 private:
  friend void CommitOutputs(const std::vector<OutputFile *> &outputs);
  class Buffer;
  std::string path_, what_, target_, named_;  // named_: the temporary's name, if it has one
  int fd_ = -1;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> own_;
  std::ostream *stream_ = nullptr;
  bool finished_ = false, committed_ = false;
};

// Puts every finished output in place, or none: when one cannot be, those already put in place
// are restored and the SimError names every output affected (and, should a restore fail too,
// where the earlier file now is).
void CommitOutputs(const std::vector<OutputFile *> &outputs);

}  // namespace varnek
