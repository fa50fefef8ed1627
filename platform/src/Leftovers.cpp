// Journals that programs no longer running left behind: `qjv restore`, and
// the check a process makes when it connects to its display server.
#include "Diagnostics.h"
#include "Leftovers.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include "platform/Lifetime.h"

#include "Registry.h"


namespace qjv::platform {
namespace {

using journal::Folder;

// Takes the journals of ended programs from the journal folder and hands each to its backend's
// restorer, which the registry finds by name. One path serves a single backend and server and
// reports on stderr; the other covers the journals of every backend, writes to the given streams
// and returns 0 or 1. Both report entries that cannot be used, walk the rest from the newest
// program to the oldest, pass over programs still running, and remove a journal only after its
// restore succeeded.
std::string Where(const journal::Journal& journal) {
  return journal.backend + " display " + (journal.server.empty() ? "(unnamed)" : journal.server);
}

// A journal of one of the folders, with the folder it is in.
struct Found {
  std::shared_ptr<Folder> folder;
  Folder::Entry entry;
};

// Every journal of the folders (the default one, then the fallback under
// the user's home); the problems of folders that exist but cannot be used
// go to `problems`.
std::vector<Found> ListAll(std::vector<std::string>* problems, bool* anyFolder) {
  std::vector<Found> found;
  *anyFolder = false;
  for (const std::string& path : journal::Folders()) {
    auto folder = std::make_shared<Folder>(path, ::getuid(), false);
    if (!folder->usable()) {
      if (!folder->missing()) problems->push_back(folder->problem());
      continue;
    }
    *anyFolder = true;
    for (auto& entry : folder->List()) found.push_back(Found{folder, std::move(entry)});
  }
  return found;
}

// The journals that can be acted on, the latest first change first: when
// several programs are gone, the one that changed the screens first holds
// what they were before any of them, and goes back last.
std::vector<const Found*> Usable(const std::vector<Found>& entries) {
  std::vector<const Found*> usable;
  for (const Found& found : entries)
    if (found.entry.ok) usable.push_back(&found);
  std::stable_sort(usable.begin(), usable.end(),
                   [](const Found* a, const Found* b) { return RestoredBefore(a->entry.journal, b->entry.journal); });
  return usable;
}

// The program that a journal waits for: its writer while it runs, else the
// heir it left its originals to while that runs. Null when both are gone.
const journal::Writer* StillWaitedFor(const journal::Journal& found) {
  if (journal::Running(found.writer)) return &found.writer;
  if (found.heir && journal::Running(*found.heir)) return &*found.heir;
  return nullptr;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "; ") + line;
  return out;
}

}  // namespace

bool RestoredBefore(const journal::Journal& a, const journal::Journal& b) {
  if (a.firstChange != b.firstChange) return a.firstChange > b.firstChange;
  return a.writer.startTime > b.writer.startTime;
}

// Null both for a name the registry does not know and for a backend without a restorer, so callers
// test the result before calling it.
JournalRestorer RestorerFor(const std::string& backend) {
  const DisplayServerBootstrap* bootstrap = FindBackend(backend.c_str());
  return bootstrap != nullptr ? bootstrap->restoreJournal : nullptr;
}

void RestoreLeftovers(const std::string& backend, const std::string& server) {
  const JournalRestorer restore = RestorerFor(backend);
  if (restore == nullptr) return;
  std::vector<std::string> problems;
  bool anyFolder = false;
  const std::vector<Found> entries = ListAll(&problems, &anyFolder);
  for (const std::string& problem : problems) Report(problem);
  for (const Found& found : entries)
    if (!found.entry.ok) Report(found.entry.problem);
  for (const Found* usable : Usable(entries)) {
    const journal::Journal& found = usable->entry.journal;
    if (found.backend != backend || found.server != server || StillWaitedFor(found) != nullptr) continue;
    journal::Report report;
    const bool ok = restore(found, &report);
    std::string problem;
    if (ok && !usable->folder->Remove(usable->entry.name, &problem)) Report(problem);
    Report("program " + std::to_string(static_cast<long long>(found.writer.pid)) +
           " ended without putting its screens back on " + Where(found) + "; " +
           (report.done.empty() ? "nothing was left changed" : "put back: " + Joined(report.done)) +
           (ok ? "" : "; failed: " + Joined(report.failed) + " (the journal is kept for `qjv restore`)"));
  }
}

int RestoreFromJournals(std::ostream& out, std::ostream& errors) {
  std::vector<std::string> problems;
  bool anyFolder = false;
  const std::vector<Found> entries = ListAll(&problems, &anyFolder);
  int failures = 0;
  int restored = 0;
  for (const std::string& problem : problems) {
    errors << "qjv restore: " << problem << "\n";
    ++failures;
  }
  if (!anyFolder && failures == 0) {
    out << "nothing to restore: no program left its screens changed\n";
    return 0;
  }
  for (const Found& found : entries) {
    if (found.entry.ok) continue;
    errors << "qjv restore: " << found.entry.problem << "\n";
    ++failures;
  }
  for (const Found* usable : Usable(entries)) {
    const journal::Journal& found = usable->entry.journal;
    const std::string path = usable->folder->path() + "/" + usable->entry.name;
    if (const journal::Writer* waiting = StillWaitedFor(found)) {
      out << "program " << found.writer.pid << " on " << Where(found)
          << (waiting == &found.writer ? " is still running and puts its screens back itself; left alone\n"
                                       : " left what it changed to program " + std::to_string(waiting->pid) +
                                             ", which still runs and puts it back; left alone\n");
      continue;
    }
    const JournalRestorer restore = RestorerFor(found.backend);
    if (restore == nullptr) {
      errors << "qjv restore: " << path << ": this build has no display server \"" << found.backend << "\"\n";
      ++failures;
      continue;
    }
    out << "putting back what program " << found.writer.pid << " left changed on " << Where(found) << "\n";
    journal::Report report;
    const bool ok = restore(found, &report);
    for (const std::string& line : report.done) out << "  " << line << "\n";
    if (report.done.empty() && ok) out << "  nothing was left changed\n";
    for (const std::string& line : report.failed) errors << "qjv restore: " << line << "\n";
    std::string problem;
    if (!ok) {
      errors << "qjv restore: the journal " << path << " is kept; run qjv restore again once the display server is back\n";
      ++failures;
    } else if (!usable->folder->Remove(usable->entry.name, &problem)) {
      errors << "qjv restore: " << problem << "\n";
      ++failures;
    } else {
      ++restored;
    }
  }
  if (restored == 0 && failures == 0 && entries.empty()) out << "nothing to restore: no program left its screens changed\n";
  return failures == 0 ? 0 : 1;
}

}  // namespace qjv::platform
