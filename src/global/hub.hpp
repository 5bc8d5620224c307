#pragma once

// The websocket hub: the set of connected browsers, and the pushes that handlers
// send them ("SyncDict", "SyncSetting" to everyone; "SyncProject",
// "SyncProjectOption" to the members of a project).
#include <boost/json/fwd.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "web/websocket.hpp"

namespace morvane {

class Hub;

// A connection's place among those the hub admits (Hub::Admit); given back
// when the last holder lets it go.
using HubSeat = std::shared_ptr<const void>;

// One connected browser with the id of its signed-in user.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(Hub* hub, std::uint64_t user_id, std::shared_ptr<web::WebSocket> conn, HubSeat seat = {})
      : hub_(hub), UserId(user_id), Conn(std::move(conn)), seat_(std::move(seat)) {}

  Hub* hub() const { return hub_; }

  // The reading task: accepts messages up to 512 bytes, answers "ping" with
  // "pong", and when the connection ends unregisters the client and closes it.
  void ReadPump();

 private:
  friend class Hub;
  Hub* hub_;

 public:
  const std::uint64_t UserId;
  // Writes to the connection take its own write lock (inside web::WebSocket).
  const std::shared_ptr<web::WebSocket> Conn;

 private:
  HubSeat seat_;  // given back by the reading task when it ends
};

class Hub {
 public:
  // Receives the failure of a push: the message "websocket write error: %v" and
  // the error text for the field "err". By default an error entry of
  // GlobalLogger (standard error while there is none).
  using ErrorLog = std::function<void(std::string_view message, std::string_view err)>;

  // Starts the hub's loop on a thread of its own.
  explicit Hub(ErrorLog log = {}, std::chrono::milliseconds write_timeout = std::chrono::seconds(10));
  // Closes every connection, waits for the reading tasks and ends the loop.
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Hand-overs to the loop; each returns once the loop has taken it.
  void Register(const std::shared_ptr<Client>& client);
  void Unregister(const std::shared_ptr<Client>& client);

  // The caps on open connections: each holds a thread of its own while it
  // lives, so one user, and all users together, keep no more than these.
  static constexpr int kMaxClientsPerUser = 16;
  static constexpr int kMaxClients = 4096;

  // A place for one more connection of the user, held from before the
  // upgrade until the connection's reading task ends. None while the user
  // holds the per-user cap of places (`user_full` then) or the hub the
  // overall cap; `limit` is the cap that refused.
  struct Admission {
    HubSeat seat;
    bool user_full = false;
    int limit = 0;
  };
  Admission Admit(std::uint64_t user_id);
  // Changes the caps (at least 1 each); for the tests.
  void SetCaps(int per_user, int overall);

  // Makes the client of an open connection, registers it and starts its
  // ReadPump on a thread of its own; the seat (of Admit) is given back when
  // the reading task ends. A reading task that throws is logged ("websocket
  // read error: %v") and its client dropped and closed.
  std::shared_ptr<Client> Connect(std::uint64_t user_id, std::shared_ptr<web::WebSocket> conn, HubSeat seat = {});

  // Writes the message as JSON (followed by a line feed) to every client, or to
  // the clients of the listed users (each of a user's connections). A client
  // whose write fails or times out is logged, dropped and closed; the others
  // still get the message.
  void Broadcast(const boost::json::value& message);
  void BroadcastProject(const std::vector<std::uint64_t>& user_ids, const boost::json::value& message);
  // Writes to every client the message made for its user (made once per user,
  // on the caller's thread): a push whose content depends on who reads it.
  void BroadcastEach(const std::function<boost::json::value(std::uint64_t user_id)>& message_for);

  // Closes every connection of the user (the user's access ended); their
  // reading tasks then leave the hub. Returns how many were open.
  std::size_t CloseUser(std::uint64_t user_id);

  std::size_t ClientCount();

 private:
  friend class Client;
  struct Command {
    enum class Kind { Register, Unregister, Snapshot, Stop } kind;
    std::shared_ptr<Client> client;
    const std::vector<std::uint64_t>* users = nullptr;
    std::vector<std::shared_ptr<Client>>* reply = nullptr;
    bool all = false;
    bool done = false;
  };
  void Run();
  // Carries one command out on the loop; sets `stop` for the stop command.
  void Carry(Command& command, bool& stop);
  // Hands a failure to the error log; never throws.
  void LogFailure(std::string_view message, const std::exception_ptr& failure) noexcept;
  // Hands a command to the loop and waits until it has been carried out; false
  // when the hub has stopped.
  bool HandOver(Command& command);
  std::vector<std::shared_ptr<Client>> Current(const std::vector<std::uint64_t>* users);
  void Push(const std::vector<std::shared_ptr<Client>>& clients, const boost::json::value& message);
  void PumpEnded();

  // The places taken, by user and in all; shared with the seats, which may
  // outlive the hub.
  struct Seats {
    std::mutex mu;
    std::unordered_map<std::uint64_t, int> by_user;
    int total = 0;
    int per_user_cap = kMaxClientsPerUser;
    int overall_cap = kMaxClients;
  };

  ErrorLog log_;
  std::chrono::milliseconds write_timeout_;
  std::shared_ptr<Seats> seats_ = std::make_shared<Seats>();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Command*> queue_;
  bool stopping_ = false;
  int pumps_ = 0;
  std::thread loop_;
  // Owned by the loop alone.
  std::unordered_set<std::shared_ptr<Client>> clients_;
};

// The hub of the process, made when the websocket route is registered.
extern std::shared_ptr<Hub> GlobalHub;

}  // namespace morvane
