#include "vcstore/policy.h"

#include <algorithm>
#include <string_view>

#include "support/paths.h"
#include "support/text.h"
#include "support/unversioned_names.h"
#include "vcstore/node.h"

std::vector<std::string> DefaultExtensionList(unsigned kind) {
  if (kind == 1) {
    return {".c",      ".cc",       ".cpp",   ".cxx",    ".h",     ".hh",     ".hpp",      ".hxx",
            ".inl",    ".cs",       ".java",  ".kt",     ".rs",    ".go",     ".py",       ".rb",
            ".pl",     ".pm",       ".php",   ".lua",    ".swift", ".m",      ".mm",       ".asm",
            ".s",      ".pas",      ".bas",   ".vb",     ".fs",    ".scala",  ".clj",      ".ex",
            ".exs",    ".erl",      ".hs",    ".ml",     ".r",     ".jl",     ".zig",      ".d",
            ".nim",    ".v",        ".sql",   ".y",      ".l",     ".lex",    ".g4",       ".proto",
            ".thrift", ".js",       ".jsx",   ".ts",     ".tsx",   ".mjs",    ".cjs",      ".vue",
            ".svelte", ".html",     ".htm",   ".css",    ".scss",  ".sass",   ".less",     ".xml",
            ".xsl",    ".svg",      ".graphql", ".gql",  ".sh",    ".bash",   ".zsh",      ".bat",
            ".cmd",    ".ps1",      ".psm1",  ".awk",    ".json",  ".yaml",   ".yml",      ".toml",
            ".ini",    ".cfg",      ".conf",  ".properties", ".env", ".md",   ".markdown", ".rst",
            ".txt",    ".adoc",     ".tex",   ".csv",    ".tsv",   ".cmake",  ".mk",       ".make",
            ".gradle", ".sln",      ".vcxproj", ".csproj", ".filters", ".props", ".targets", ".editorconfig",
            ".gitignore", ".gitattributes", ".dockerfile"};
  }
  if (kind == 2) {
    return {".exe",  ".dll", ".so",   ".dylib", ".lib",  ".a",    ".obj",   ".o",     ".pdb",  ".ilk",
            ".exp",  ".idb", ".pch",  ".ipch",  ".res",  ".tlb",  ".winmd", ".pyc",   ".pyo",  ".class",
            ".jar",  ".war", ".nupkg", ".log",  ".tlog", ".lastbuildstate", ".tmp", ".temp", ".bak", ".cache",
            ".swp",  ".swo", ".zip",  ".7z",    ".rar",  ".tar",  ".gz",    ".bz2",   ".xz",   ".iso",
            ".img",  ".bin", ".dat",  ".png",   ".jpg",  ".jpeg", ".gif",   ".bmp",   ".ico",  ".tiff",
            ".webp", ".mp3", ".mp4",  ".avi",   ".mov",  ".wav",  ".flac",  ".pdf"};
  }
  return {};
}

bool PolicyAdmits(const VcPolicy& policy, const std::string& path) {
  if (policy.extMode == 0) return true;
  // Asked of every file a load walks: the extension is looked at where it
  // stands, and only a listed one of its length is compared.
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const std::string_view extension = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                                         ? std::string_view()
                                         : std::string_view(path).substr(dot);
  const bool found = std::any_of(policy.exts.begin(), policy.exts.end(), [&](const std::string& listed) {
    if (listed.size() != extension.size()) return false;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      if (listed[i] != LowerAscii(extension[i])) return false;
    }
    return true;
  });
  return policy.extMode == 1 ? found : !found;
}

std::string FormatPolicy(const VcPolicy& policy) {
  std::string out = "scope=";
  out += policy.scope != 0 ? "edited" : "all";
  out += " ext=";
  if (policy.extMode == 0) {
    out += "none";
  } else {
    out += policy.extMode == 1 ? "only:" : "allbut:";
    out += policy.exts == DefaultExtensionList(policy.extMode) ? std::string("default")
                                                               : JoinStrings(policy.exts, ",");
  }
  out += " watch=";
  out += policy.watch ? "on" : "off";
  out += " max=" + std::to_string(policy.maxRepoBytes);
  if (policy.cachewt) out += " mode=cachewt";
  return out;
}

bool IsMachineryName(const std::string& path) {
  const std::string base = BaseName(path);
  return HasSuffix(base, TombstoneSuffix) || HasSuffix(base, ".tmp$") || HasSuffix(base, ".oldversions");
}

std::string NeverVersionedRefusal(const std::string& path) {
  std::string_view which;
  if (!NeverVersionedPath(path, &which)) return std::string();
  if (IsMachineryName(path)) return ReservedNameMessage(path);
  const std::string why = which.empty()          ? std::string("an empty name")
                          : which.front() == '.' ? "'" + std::string(which) + "' is hidden"
                                                 : "'" + std::string(which) + "' ends in a machinery suffix";
  return "'" + path + "' is a name the store never versions (" + why +
         "; names beginning with '.' or ending in .tombstone, .tmp$ or .oldversions are never listed)";
}

std::string ReservedNameMessage(const std::string& path) {
  return "reserved name: '" + BaseName(path) + "' uses a machinery suffix (.tombstone / .tmp$ / .oldversions)";
}
