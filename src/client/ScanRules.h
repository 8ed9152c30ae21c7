#pragma once

#include <QByteArray>

// Which entries of a folder a deploy leaves out. Publishing a linked folder through git keeps the
// private and bulky ones out of the team's repository by the same rules, so both read them here.
namespace ScanRules {

// Hidden entries (".env", ".npmrc", ".aws/") hold private settings and keys: never deployed or published.
inline constexpr char hiddenPrefix = '.';
// Package folders, at any depth: installed again from the project's manifest, never deployed or published.
inline constexpr const char *packageFolder = "node_modules";
// Instructions for coding agents at the top of the folder: not part of the site, but they belong
// with the team's source, so only deploys leave them out.
inline constexpr const char *agentFile = "CLAUDE.md";
inline constexpr const char *agentFolder = "skills";

// Left out of deploys and publishing alike, judged by the entry's own name.
inline bool isPrivate(const char *name)
{
    return name[0] == hiddenPrefix;
}
inline bool isPackageFolder(const char *name)
{
    return QByteArray(name) == packageFolder;
}

// Left out of deploys only; `path` is relative to the top of the folder.
inline bool isAgentFolder(const QByteArray &path)
{
    return path == agentFolder;
}
inline bool isAgentFile(const QByteArray &path)
{
    return path == agentFile;
}

} // namespace ScanRules
