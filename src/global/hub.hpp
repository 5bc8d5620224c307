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
#include <unordered_set>
#include <vector>

#include "web/websocket.hpp"

namespace morvane {

class Hub;

// One connected browser with the id of its signed-in user.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(Hub* hub, std::uint64_t user_id, std::shared_ptr<web::WebSocket> conn)
      : hub_(hub), UserId(user_id), Conn(std::move(conn)) {}

  Hub* hub() const { return hub_; }

  // The reading task: accepts messages up to 512 bytes, answers "ping" with
  // "pong", and when the connection ends unregisters the client and closes it.
  void ReadPump();

 private:
  Hub* hub_;

 public:
  const std::uint64_t UserId;
  // Writes to the connection take its own write lock (inside web::WebSocket).
  const std::shared_ptr<web::WebSocket> Conn;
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

  // Makes the client of an open connection, registers it and starts its
  // ReadPump on a thread of its own. A reading task that throws is logged
  // ("websocket read error: %v") and its client dropped and closed.
  std::shared_ptr<Client> Connect(std::uint64_t user_id, std::shared_ptr<web::WebSocket> conn);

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

  ErrorLog log_;
  std::chrono::milliseconds write_timeout_;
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
