/*
 * Writes a run's output files so that they appear under their final names together or not at all.
 * FilePlan gathers the paths and refuses clashes and unwritable places before anything is created.
 * Each OutputFile then writes to a temporary file in its target's directory, and finish() flushes
 * it, syncs it and reports write errors. CommitOutputs comes last and renames the temporaries over
 * their targets, undoing the earlier renames if one fails or a stop is requested. It neither
 * flushes nor syncs, so finish() has to have succeeded on every output first.
 */
#include "tools/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>

#include "base/errors.h"
#include "base/stop.h"

namespace varnek {

namespace {

// Reads errno as it stands, so it has to be called before anything else can change it.
std::string Errno() { return std::strerror(errno); }

std::string DirOf(const std::string &path) {
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  // A bare file name has no parent path; "." makes it the current directory.
  return dir.empty() ? "." : dir.string();
}

// A name no other file in `dir` has yet, for the temporary and backup files.
std::string FreshName(const std::string &dir, const std::string &base, const char *kind) {
  // Seeded once per process; each name takes 24 random bits, written as six hex digits.
  static std::mt19937_64 rng(std::random_device{}());
  for (;;) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%s.%06llx", kind, static_cast<unsigned long long>(rng() & 0xFFFFFF));
    const std::string name = dir + "/." + base + suffix;
    struct stat st {};
    // Only a definite "no such file" accepts the name. lstat is used so that a dangling symbolic
    // link counts as taken.
    if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
  }
}

}  // namespace

// Follows links by hand because the final file may not exist yet, and canonical() needs a path
// that does. Only the directory must exist. Renaming onto the result replaces the file a link
// leads to and leaves the link itself in place.
std::string OutputTarget(const std::string &path, const std::string &what) {
  const std::string cannot = path + ": cannot write the " + what + ": ";
  std::string p = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    // Forty links are followed; a forty-first is taken for a loop.
    if (hops == 40) throw SimError(cannot + "a loop of symbolic links");
    char buf[4096];
    const ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) throw SimError(cannot + "cannot follow the link: " + Errno());
    // readlink does not terminate what it writes, so the length it returned is used.
    const std::string link(buf, static_cast<std::size_t>(n));
    // A relative link counts from the directory holding the link: /a/out pointing to ../b/x
    // becomes /a/../b/x, which canonical() below turns into /b/x.
    p = !link.empty() && link[0] == '/' ? link : DirOf(p) + "/" + link;
  }
  std::error_code ec;
  const auto dir = std::filesystem::canonical(DirOf(p), ec);
  if (ec)
    throw SimError(cannot + (p == path ? "" : "it links to " + p + ", and ") + "the directory " + DirOf(p) +
                   " does not exist or cannot be searched");
  return (dir / std::filesystem::path(p).filename()).string();
}

// ----- plan

void FilePlan::input(const std::string &path, const std::string &what) { files_.push_back({path, what, false, false}); }

void FilePlan::output(const std::string &path, const std::string &what, bool may_be_stdout) {
  files_.push_back({path, what, true, may_be_stdout});
}

// Throws at the first problem and creates nothing, so a refused plan leaves the disk as it was.
void FilePlan::check() const {
  struct Id {
    dev_t dev;
    ino_t ino;
  };
  // Runs parallel to files_, as does `names`: every path through the loop must add one entry to
  // each, or the comparison below would pair the wrong files.
  std::vector<std::optional<Id>> ids;
  std::vector<std::string> names;  // where each writes or reads, links followed
  for (const File &f : files_) {
    if (f.path.empty()) throw SimError("the " + f.what + " needs a file name");
    if (f.output && f.path == "-") {
      if (!f.may_be_stdout) throw SimError("the " + f.what + " cannot go to standard output ('-')");
      // Standard output has no identity here but the name "-", so two outputs both sent there are
      // found to be the same file.
      ids.emplace_back(std::nullopt);
      names.emplace_back("-");
      continue;
    }
    const std::string target = f.output ? OutputTarget(f.path, f.what) : f.path;
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
      // The commit replaces the target by a rename, which would put an ordinary file in the place
      // of a device or a pipe.
      if (f.output && !S_ISREG(st.st_mode))
        throw SimError(f.path + ": exists and is not a regular file; it cannot take the " + f.what);
      ids.emplace_back(Id{st.st_dev, st.st_ino});
    } else {
      ids.emplace_back(std::nullopt);
    }
    names.push_back(target);
    if (f.output) {
      // The temporary file and the rename both need the target's directory writable.
      const std::string dir = DirOf(target);
      if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw SimError(f.path + ": cannot write the " + f.what + " in " + dir + ": " + Errno());
    }
  }
  // The same file twice: by device and inode where it exists, by name where it will be made.
  for (std::size_t i = 0; i < files_.size(); ++i)
    for (std::size_t j = i + 1; j < files_.size(); ++j) {
      // Two inputs may be the same file; a clash needs at least one output.
      if (!files_[i].output && !files_[j].output) continue;
      // Device and inode also catch two hard links to one file, whose names differ. A file that
      // exists and one that does not cannot be the same.
      const bool same = ids[i] && ids[j]     ? ids[i]->dev == ids[j]->dev && ids[i]->ino == ids[j]->ino
                        : !ids[i] && !ids[j] ? names[i] == names[j]
                                             : false;
      if (same)
        throw SimError(files_[j].path + ": the " + files_[j].what + " would be the same file as the " + files_[i].what +
                       " (" + files_[i].path + ")");
    }
}

// ----- one output

// A stream buffer over a descriptor that remembers the first error.
class OutputFile::Buffer : public std::streambuf {
 public:
  explicit Buffer(int fd) : fd_(fd), buf_(64 * 1024) { setp(buf_.data(), buf_.data() + buf_.size()); }
  int error() const { return error_; }

 protected:
  // Called when the buffer is full. A successful flush empties it, so there is room for the
  // character that did not fit.
  int_type overflow(int_type c) override {
    if (flush_buffer() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return flush_buffer(); }

 private:
  int flush_buffer() {
    // write may take only part of the bytes, so the loop goes on from where it stopped; a call
    // interrupted by a signal is simply repeated.
    for (char *p = pbase(); p < pptr();) {
      const ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Only the first error is kept, as later ones tend to be consequences. A write that takes
        // nothing sets no errno, so it is recorded as a full disk.
        if (!error_) error_ = n < 0 ? errno : ENOSPC;
        setp(buf_.data(), buf_.data() + buf_.size());
        return -1;
      }
      p += n;
    }
    setp(buf_.data(), buf_.data() + buf_.size());
    return 0;
  }
  int fd_;
  std::vector<char> buf_;
  int error_ = 0;
};

OutputFile::OutputFile(std::string path, std::string what) : path_(std::move(path)), what_(std::move(what)) {
  // Standard output needs no target, temporary file or buffer of its own; the later steps test for
  // "-" and treat it apart.
  if (path_ == "-") {
    stream_ = &std::cout;
    return;
  }
  target_ = OutputTarget(path_, what_);
  const std::string dir = DirOf(target_);
  // The mode a file created in the ordinary way would have, or the one the file it replaces has.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so the old one goes straight back. With a mask of 022
  // a new file gets 0666 & ~022 = 0644.
  umask(mask);
  mode_t mode = 0666 & ~mask;
  struct stat old {};
  const bool exists = stat(target_.c_str(), &old) == 0;
  if (exists) mode = old.st_mode & 07777;
  // An unnamed file vanishes when its descriptor closes, so a run that dies leaves nothing behind.
  // It is opened for reading too, because read_back() uses the same descriptor.
  fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd_ < 0) {  // no unnamed files here: a named one, removed unless put in place
    named_ = FreshName(dir, std::filesystem::path(target_).filename().string(), "tmp");
    fd_ = open(named_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ < 0) {
      named_.clear();
      throw SimError(path_ + ": cannot write the " + what_ + ": " + Errno());
    }
  }
  // open applies the umask to the mode it is given: replacing a 0664 file under a mask of 022
  // would yield 0644 without this call.
  fchmod(fd_, mode);
  // The result is not acted on: an ordinary user may not give files away, and the output is
  // written all the same.
  if (exists) [[maybe_unused]]
    const int owned = fchown(fd_, old.st_uid, old.st_gid);
  buffer_ = std::make_unique<Buffer>(fd_);
  own_ = std::make_unique<std::ostream>(buffer_.get());
  stream_ = own_.get();
}

OutputFile::~OutputFile() {
  // Once committed, the temporary name has become the target and there is nothing to remove. An
  // unnamed file needs no unlink; closing it is enough.
  if (!committed_ && !named_.empty()) unlink(named_.c_str());
  if (fd_ >= 0) close(fd_);
}

void OutputFile::finish() {
  if (finished_) return;
  // Set before the work, so a second call returns at once even if the first one threw.
  finished_ = true;
  stream().flush();
  if (path_ == "-") {
    if (!std::cout || std::fflush(stdout) != 0) throw SimError("standard output: cannot write the " + what_);
    return;
  }
  if (buffer_->error()) throw SimError(path_ + ": cannot write the " + what_ + ": " + std::strerror(buffer_->error()));
  // The data must be on disk before the rename, or a crash could leave the new name on an
  // incomplete file where a good one stood.
  if (!stream() || fsync(fd_) != 0) throw SimError(path_ + ": cannot write the " + what_ + ": " + Errno());
}

// Sees only what has left the stream's buffer, so call it after finish(). pread carries its own
// offset and does not move the position that writes continue from.
std::string OutputFile::read_back() const {
  std::string bytes;
  if (fd_ < 0) return bytes;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd_, buf, sizeof buf, at);
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return bytes;
}

// ----- all outputs together

void CommitOutputs(const std::vector<OutputFile *> &outputs) {
  // Holds what is needed to undo one output. The first loop prepares names and backups without
  // touching a target; only the second loop replaces files, so most failures come while there is
  // nothing to undo.
  struct Step {
    OutputFile *o;
    std::string temporary, backup;  // backup: a second name for the file it replaces
    bool placed = false;
  };
  std::vector<Step> steps;
  std::string failure;
  for (OutputFile *o : outputs) {
    if (o->path_ == "-") continue;
    Step s{o, o->named_, ""};
    const std::string dir = DirOf(o->target_), base = std::filesystem::path(o->target_).filename().string();
    if (s.temporary.empty()) {  // an unnamed file gets its name now
      s.temporary = FreshName(dir, base, "tmp");
      const std::string proc = "/proc/self/fd/" + std::to_string(o->fd_);
      // Gives the unnamed file a name through its entry in /proc; the flag makes linkat follow
      // that entry to the open file instead of linking the entry itself.
      if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, s.temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        failure = o->path_ + ": cannot write the " + o->what_ + ": " + Errno();
        break;
      }
      // Recorded at once, so that the destructor removes the file if the commit does not get as
      // far as placing it.
      o->named_ = s.temporary;
    }
    struct stat st {};
    if (lstat(o->target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // A hard link keeps the earlier file reachable after the rename takes its name away, without
      // copying its contents.
      s.backup = FreshName(dir, base, "old");
      if (link(o->target_.c_str(), s.backup.c_str()) != 0) s.backup.clear();
    }
    steps.push_back(s);
  }
  if (failure.empty())
    for (Step &s : steps) {
      // Checked before each rename: with three outputs, a stop seen before the third undoes the
      // first two, while one that arrives after the third has no effect.
      if (StopRequest::raised()) {  // a stop before the last is in place: none stays
        failure = "interrupted";
        break;
      }
      if (rename(s.temporary.c_str(), s.o->target_.c_str()) != 0) {
        failure = s.o->path_ + ": cannot put the " + s.o->what_ + " in place: " + Errno();
        break;
      }
      s.placed = true;
      s.o->committed_ = true;
    }
  if (failure.empty()) {
    for (const Step &s : steps)
      if (!s.backup.empty()) unlink(s.backup.c_str());
    return;
  }
  // Undo: every output already in place goes back to what was there before.
  std::string restored, lost;
  for (Step &s : steps) {
    if (s.placed) {
      const bool ok =
          s.backup.empty() ? unlink(s.o->target_.c_str()) == 0 : rename(s.backup.c_str(), s.o->target_.c_str()) == 0;
      if (ok) {
        restored += (restored.empty() ? "" : ", ") + s.o->path_;
        s.backup.clear();
      } else {
        lost += "; " + s.o->path_ + " could not be restored: the earlier file is at " + s.backup;
      }
    } else if (!s.temporary.empty()) {
      unlink(s.temporary.c_str());
    }
    // For an output that was not placed, the backup is just a second name of the file still at its
    // target. One that was placed but not restored keeps its backup, which the message names.
    if (!s.backup.empty() && !s.placed) unlink(s.backup.c_str());
    s.o->committed_ = false;
    // The temporary name is gone by now, renamed or unlinked, so the destructor must not try to
    // remove it.
    s.o->named_.clear();
  }
  // A stop passes as a stop only if everything could be put back; otherwise an ordinary error is
  // thrown, to tell the user where the earlier file is.
  if (failure == "interrupted" && lost.empty()) throw StopRequested(StopRequest::raised());
  throw SimError(failure + (restored.empty() ? "" : "; restored " + restored) + lost +
                 (lost.empty() ? "; no output was replaced" : ""));
}

}  // namespace varnek
