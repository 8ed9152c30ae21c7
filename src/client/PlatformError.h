#pragma once

#include <QString>

// The error of every platform operation. `description()` is the text the user sees.
// Besides the platform's own cases it carries the two outcomes that pass through unchanged:
// a system (file or process) error with its own text, and a cancellation, which callers drop silently.
struct PlatformError
{
    enum class Kind { unreachable, notTeam, api, noHost, unauthenticated, system, cancelled };

    Kind kind = Kind::api;
    QString message;

    static PlatformError unreachable(const QString &text) { return {Kind::unreachable, text}; }
    static PlatformError notTeam(const QString &text) { return {Kind::notTeam, text}; }
    static PlatformError api(const QString &text) { return {Kind::api, text}; }
    static PlatformError noHost() { return {Kind::noHost, {}}; }
    static PlatformError unauthenticated() { return {Kind::unauthenticated, {}}; }
    static PlatformError system(const QString &text) { return {Kind::system, text}; }
    static PlatformError cancelled() { return {Kind::cancelled, {}}; }

    bool isCancellation() const { return kind == Kind::cancelled; }

    QString description() const
    {
        switch (kind) {
        case Kind::noHost:
            return QStringLiteral("No platform host configured");
        case Kind::unauthenticated:
            return QStringLiteral("Not signed in");
        default:
            return message;
        }
    }

    bool operator==(const PlatformError &) const = default;
};
