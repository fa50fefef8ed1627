// Resolution numbering, counts and searches over a display's mode list.
//
// Numbers run over the list in order and, within an entry, over 8, 16 and
// 32 bits as the entry offers them. The `safe` filters choose candidates
// but never change a number.
#include "classes/Display.h"

namespace {

const UInt32 kDepths[3] = {8, 16, 32};

// How many of 8, 16 and 32 a set of depths holds.
SInt16 DepthCount(UInt32 depths) {
  return static_cast<SInt16>(((depths & 8) != 0) + ((depths & 16) != 0) + ((depths & 32) != 0));
}

// The deepest of 32, 16 and 8 in a set, or 0.
UInt32 DeepestDepth(UInt32 depths) {
  if (depths & 32) return 32;
  if (depths & 16) return 16;
  if (depths & 8) return 8;
  return 0;
}

// The position of `depth` among the entry's own numbers. For a depth that
// is not 8, 16 or 32 (a mask), the first offered depth the mask admits.
SInt16 NumberWithin(UInt32 depths, UInt32 depth) {
  if (depth == 8 || depth == 16 || depth == 32) return DepthCount(depths & (depth - 1));
  SInt16 position = 0;
  for (UInt32 d : kDepths) {
    if ((depths & d) == 0) continue;
    if (depth & d) return position;
    ++position;
  }
  return 0;
}

bool Excluded(const RLInfo& entry, bool safe) { return safe && entry.isSafe == 0; }

}  // namespace

// What one of the four searches asks for.
struct Display::SearchRequest {
  bool largest;      // largest search (no size filter) rather than best
  bool depthGiven;   // `depth` is a mask the entry must meet
  UInt32 depth;      // widened with sign
  bool sizeFilter;
  UInt32 minWidth;   // widened with sign
  UInt32 minHeight;
  bool safe;
};

SInt32 Display::ResolutionCount(bool safe) {
  SInt16 total = 0;
  for (UInt32 i = 0; i < modeCount; ++i) {
    const RLInfo& entry = modeList[i];
    if (Excluded(entry, safe)) continue;
    total = static_cast<SInt16>(total + DepthCount(entry.depths));
  }
  return total;
}

SInt32 Display::ResolutionCount(SInt16 depth, bool safe) {
  const UInt32 mask = static_cast<UInt32>(static_cast<SInt32>(depth));
  SInt16 total = 0;
  for (UInt32 i = 0; i < modeCount; ++i) {
    const RLInfo& entry = modeList[i];
    if (Excluded(entry, safe)) continue;
    if (entry.depths & mask) total = static_cast<SInt16>(total + 1);
  }
  return total;
}

SInt16 Display::GetResolutionSwitchInfo(SInt16 num, RLInfo* info) {
  if (num < 0) return -1;
  SInt16 running = 0;
  for (UInt32 i = 0; i < modeCount; ++i) {
    const RLInfo& entry = modeList[i];
    for (UInt32 d : kDepths) {
      if ((entry.depths & d) == 0) continue;
      if (running == num) {
        *info = entry;
        return static_cast<SInt16>(d);
      }
      running = static_cast<SInt16>(running + 1);
    }
  }
  return -1;
}

SInt16 Display::GetCurrentResolutionSwitchInfo(RLInfo* info, SInt16* num) {
  info->reserved = 0;
  if (GetCurrentSetting(screenRef, info) != 0) return -1;
  SInt16 running = 0;
  for (UInt32 i = 0; i < modeCount; ++i) {
    const RLInfo& entry = modeList[i];
    for (UInt32 d : kDepths) {
      if ((entry.depths & d) == 0) continue;
      if (entry.refreshRate == info->refreshRate && info->depths == d && entry.width == info->width &&
          entry.height == info->height && entry.isSafe == info->isSafe) {
        *num = running;
        return static_cast<SInt16>(info->depths);
      }
      running = static_cast<SInt16>(running + 1);
    }
  }
  return -1;
}

// One pass over the list keeping the best candidate so far.
SInt16 Display::Search(const SearchRequest& request, RLInfo* info, SInt16* num) const {
  const RLInfo* best = nullptr;
  SInt16 bestNum = -1;
  UInt32 bestWidth = 0, bestHeight = 0, bestRate = 0, bestDepth = 0;
  SInt16 base = 0;

  for (UInt32 i = 0; i < modeCount; ++i) {
    const RLInfo& entry = modeList[i];
    UInt32 depth = 0;
    bool candidate = !Excluded(entry, request.safe);
    if (candidate && request.sizeFilter)
      candidate = entry.width >= request.minWidth && entry.height >= request.minHeight;
    if (candidate) {
      if (request.depthGiven) {
        candidate = (entry.depths & request.depth) != 0;
        depth = request.depth;
      } else {
        depth = DeepestDepth(entry.depths);
        candidate = depth != 0;
      }
    }

    if (candidate) {
      bool replace;
      if (best == nullptr) {
        replace = true;
      } else if (entry.width == bestWidth && entry.height == bestHeight) {
        replace = entry.refreshRate > bestRate || (!request.depthGiven && depth <= bestDepth);
      } else if (request.largest) {
        replace = entry.width >= bestWidth && entry.height >= bestHeight;
      } else {
        replace = entry.width <= bestWidth && entry.height <= bestHeight;
      }
      if (replace) {
        best = &entry;
        bestNum = static_cast<SInt16>(base + NumberWithin(entry.depths, depth));
        bestWidth = entry.width;
        bestHeight = entry.height;
        bestRate = entry.refreshRate;
        bestDepth = depth;
      }
    }
    base = static_cast<SInt16>(base + DepthCount(entry.depths));
  }

  if (best == nullptr) return -1;
  *num = bestNum;
  *info = *best;
  return static_cast<SInt16>(bestDepth);
}

// The sizes and masks of a request, widened with sign before they meet the
// unsigned entry fields: a negative width or height admits nothing.
static UInt32 Widen(SInt16 value) { return static_cast<UInt32>(static_cast<SInt32>(value)); }

SInt16 Display::GetBestResolutionSwitchInfo(SInt16 width, SInt16 height, SInt16 depth, bool safe,
                                            RLInfo* info, SInt16* num) {
  return Search({false, true, Widen(depth), true, Widen(width), Widen(height), safe}, info, num);
}

SInt16 Display::GetBestResolutionSwitchInfo(SInt16 width, SInt16 height, bool safe, RLInfo* info,
                                            SInt16* num) {
  return Search({false, false, 0, true, Widen(width), Widen(height), safe}, info, num);
}

SInt16 Display::GetLargestResolutionSwitchInfo(SInt16 depth, bool safe, RLInfo* info, SInt16* num) {
  return Search({true, true, Widen(depth), false, 0, 0, safe}, info, num);
}

SInt16 Display::GetLargestResolutionSwitchInfo(bool safe, RLInfo* info, SInt16* num) {
  return Search({true, false, 0, false, 0, 0, safe}, info, num);
}
