// Stale folders of the mirror, kept. A store path can change kind: a file
// becomes a folder and a file again, or the other way round. The mirror
// copy of a file and the mirror folder of a folder of the same path would
// share one name, so when a file needs its slot and finds the folder of its
// folder days there (by then every file of that folder is deleted), the
// folder is moved whole into "<mirror folder>/.asides/<G>" (G = 1, 2, ... in
// the order they were made), with "<G>.path" beside it naming the store
// path it stood for. A link, pipe or other stray at a slot goes the same way.
// Nothing is ever deleted: the load reads every aside as a mirror of its
// own (a "place") holding the deleted files below that path, their
// archives, tombstones and history lines, older than what the mirror folder
// itself holds for the same paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct MirrorPlace {
  std::string base;    // the folder laid out like the mirror
  std::string prefix;  // the store path it stands for ("" for the mirror folder itself)
  // The mirror folder reached through a link (or something else that is no
  // folder) planted on its way below the data root: nothing of it is read.
  bool planted = false;
};

// The entry planted on the way to `folder` below the data root, the folder
// itself included (a link, also a dangling one, a FIFO, a file): "" when
// every folder on the way is real or missing. Whatever stands behind such
// an entry is never the store's own state.
std::string PlantedAtOrAbove(const std::string& folder);

// The asides in the order they were made, then the mirror folder itself;
// empty for "" (no mirror). Asides whose ".path" cannot be read are left
// out (a move aside cut short before it happened), and so are all of them
// when the asides folder was reached through a planted link; a mirror
// folder reached so is marked `planted` (a warning says which entry).
std::vector<MirrorPlace> ListMirrorPlaces(const std::string& mirrorBase);

// Whether the store path lies in the place (the mirror folder holds every
// path, an aside those below its prefix); `rel` gets the path below it.
bool PathInPlace(const MirrorPlace& place, const std::string& path, std::string& rel);
// The same, `rel` a view into `path`.
bool PathInPlace(const MirrorPlace& place, std::string_view path, std::string_view& rel);

// Moves what stands at `slot` (inside the mirror folder) into a new aside
// for the store path `standsFor`. Call it under the mirror lock. False,
// with nothing moved, when the aside could not be made; `movedTo` gets the
// aside's folder.
bool MoveAside(const std::string& mirrorBase, const std::string& slot, const std::string& standsFor,
               std::string* movedTo = nullptr);
