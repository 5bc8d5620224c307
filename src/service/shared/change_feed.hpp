#pragma once

// Change notices between the servers that share one database. A server that
// changes something the other servers hold in memory writes a notice row, a
// topic and the changed thing's key, into middle_change_notice; every server,
// the writer included, reads the new rows several times a second on a thread
// of its own and hands each one once to the handlers of its topic. Handlers
// drop or reload what they hold; they must be safe to run twice for one
// notice and for notices of changes they have already seen.
//
// When notices may have been missed (the first read after the start, a read
// that finds more rows than it takes, an outage longer than the rows are
// kept) the resync handlers run instead: each reloads from the tables
// everything it holds.
//
// The row's time is the database's own clock, so that servers whose clocks
// differ read one time line. Each read takes the rows from a few seconds
// before the previous read on, so that a notice whose transaction commits
// late is still read; the ids already handled are remembered for that span.
//
// A server that has not read the table for kFeedMaxLag must not act on what
// it holds: ChangeFeedCurrent() then reads once on the caller's thread and
// answers false when that fails too, and the checks that depend on the
// notices refuse. A process that never started the feed (command-line tools,
// tests of single services) is the only one it knows of and is always
// current.
//
// The table is the server's own, beside the schema's tables: it is created
// when the feed starts or a notice is first written to a database.
//
// Adding a topic: write the notice with PublishChange (inside the change's
// own transaction when other servers must never see the change without it),
// and register its handler and, when it holds state, a resync handler before
// StartChangeFeed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "orm/db.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// A token was blacklisted; the subject is the id of its middle_jwt_blacklist row.
inline constexpr std::string_view kTopicJwtBlacklist = "jwt_blacklist";
// A user's row changed in a way that ends the user's access or tokens
// (sign-out, password, the account deleted or disabled, the end of the
// open-API grant); the subject is the user's id.
inline constexpr std::string_view kTopicUser = "user";

inline constexpr std::chrono::milliseconds kFeedPollInterval{200};
// How long a server acts on what it holds without having read the notices.
inline constexpr std::chrono::milliseconds kFeedMaxLag{1000};
// Each read goes this many seconds back before the previous one.
inline constexpr std::int64_t kFeedOverlapSeconds = 5;
// Rows older than this are deleted (by every server, now and then).
inline constexpr std::int64_t kFeedKeepSeconds = 600;
// The most rows one read takes; a read that finds as many resyncs.
inline constexpr std::size_t kFeedMaxRows = 2000;

using ChangeHandler = std::function<Error(std::string_view subject)>;
using ResyncHandler = std::function<Error()>;

// Registers a handler of the topic, for good. A failing handler fails the
// read: the notice is handed over again by the next one.
void OnChange(std::string_view topic, ChangeHandler handler);
// Registers a resync handler, for good; a failing one fails the read.
void OnResync(ResyncHandler handler);

// Creates the notice table in the database of GlobalDB unless this process
// did so already (a statement that creates a table ends a transaction: call it
// before the transaction that writes a notice).
Error PrepareChangeNotices();

// Writes a notice through the session (a transaction of the change itself;
// PrepareChangeNotices first), or through the shared handle.
orm::Error PublishChange(orm::Session& session, std::string_view topic, std::string_view subject);
Error PublishChange(std::string_view topic, std::string_view subject);

// Creates the notice table when the database lacks it, then reads the
// notices every kFeedPollInterval until StopChangeFeed. Does nothing when the
// feed runs already.
void StartChangeFeed();
// Stops the reading thread (before the database handle goes away).
void StopChangeFeed();
bool ChangeFeedRunning();

// Whether this server knows of every notice written more than kFeedMaxLag
// ago: true when the feed is not running or read the table within
// kFeedMaxLag, else the result of one read made now.
bool ChangeFeedCurrent();

// One read now, as the thread makes it (tests; the catch-up of
// ChangeFeedCurrent).
Error PollChangeFeed();

}  // namespace morvane::service
