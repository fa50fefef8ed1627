// Journals that programs no longer running left behind: `qjv restore`, and
// the check a process makes when it connects to its display server.
#include "Leftovers.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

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

// The journals that can be acted on, the oldest program last: when several
// programs are gone, the first one's originals are what the screens had
// before any of them.
std::vector<Folder::Entry> Usable(std::vector<Folder::Entry>& entries) {
  std::vector<Folder::Entry> usable;
  for (auto& entry : entries)
    if (entry.ok) usable.push_back(entry);
  // Descending start times: 100, 300 and 200 come out as 300, 200, 100, so the restore applied
  // last, whose values stay, is that of the program started at 100.
  std::stable_sort(usable.begin(), usable.end(), [](const Folder::Entry& a, const Folder::Entry& b) {
    return a.journal.writer.startTime > b.journal.writer.startTime;
  });
  return usable;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "; ") + line;
  return out;
}

}  // namespace

// Null both for a name the registry does not know and for a backend without a restorer, so callers
// test the result before calling it.
JournalRestorer RestorerFor(const std::string& backend) {
  const DisplayServerBootstrap* bootstrap = FindBackend(backend.c_str());
  return bootstrap != nullptr ? bootstrap->restoreJournal : nullptr;
}

void RestoreLeftovers(const std::string& backend, const std::string& server) {
  const JournalRestorer restore = RestorerFor(backend);
  if (restore == nullptr) return;
  Folder folder(journal::DefaultFolder(), ::getuid(), false);
  if (!folder.usable()) {
    if (!folder.missing()) std::fprintf(stderr, "qjv: %s\n", folder.problem().c_str());
    return;
  }
  auto entries = folder.List();
  for (const auto& entry : entries)
    if (!entry.ok) std::fprintf(stderr, "qjv: %s\n", entry.problem.c_str());
  for (const auto& entry : Usable(entries)) {
    const journal::Journal& found = entry.journal;
    // A journal for another backend or server is left in place; it can only be put back on a
    // connection to its own server.
    if (found.backend != backend || found.server != server || journal::Running(found.writer)) continue;
    journal::Report report;
    const bool ok = restore(found, &report);
    std::string problem;
    if (ok && !folder.Remove(entry.name, &problem)) std::fprintf(stderr, "qjv: %s\n", problem.c_str());
    // The c_str() pointers belong to temporary strings that live until this whole statement ends.
    // Storing one in a variable first would leave it dangling.
    std::fprintf(stderr, "qjv: program %lld ended without putting its screens back on %s; %s%s\n",
                 static_cast<long long>(found.writer.pid), Where(found).c_str(),
                 report.done.empty() ? "nothing was left changed" : ("put back: " + Joined(report.done)).c_str(),
                 ok ? "" : ("; failed: " + Joined(report.failed) + " (the journal is kept for `qjv restore`)").c_str());
  }
}

int RestoreFromJournals(std::ostream& out, std::ostream& errors) {
  Folder folder(journal::DefaultFolder(), ::getuid(), false);
  if (!folder.usable()) {
    if (folder.missing()) {
      out << "nothing to restore: no program left its screens changed\n";
      return 0;
    }
    errors << "qjv restore: " << folder.problem() << "\n";
    return 1;
  }
  auto entries = folder.List();
  int failures = 0;
  int restored = 0;
  for (const auto& entry : entries) {
    if (entry.ok) continue;
    errors << "qjv restore: " << entry.problem << "\n";
    // An unusable entry makes the command return 1, but the usable journals are still restored
    // below.
    ++failures;
  }
  for (const auto& entry : Usable(entries)) {
    const journal::Journal& found = entry.journal;
    if (journal::Running(found.writer)) {
      out << "program " << found.writer.pid << " on " << Where(found)
          << " is still running and puts its screens back itself; left alone\n";
      continue;
    }
    const JournalRestorer restore = RestorerFor(found.backend);
    if (restore == nullptr) {
      errors << "qjv restore: " << folder.path() << "/" << entry.name << ": this build has no display server \""
             << found.backend << "\"\n";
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
      errors << "qjv restore: the journal " << folder.path() << "/" << entry.name
             << " is kept; run qjv restore again once the display server is back\n";
      ++failures;
    } else if (!folder.Remove(entry.name, &problem)) {
      // The screens are back at this point, yet the file would be found again by the next run, so
      // this counts as a failure.
      errors << "qjv restore: " << problem << "\n";
      ++failures;
    } else {
      ++restored;
    }
  }
  // With journals of running programs only, both counters are also 0; the test on entries keeps
  // this message from denying their changes.
  if (restored == 0 && failures == 0 && entries.empty()) out << "nothing to restore: no program left its screens changed\n";
  return failures == 0 ? 0 : 1;
}

}  // namespace qjv::platform
