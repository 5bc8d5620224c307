/*
 * Keeps the set of open websocket clients and writes JSON messages to them. One loop thread owns
 * the set; other threads reach it by handing over a command from their own stack and blocking
 * until the loop marks it done. A push takes a snapshot of the matching clients through the loop,
 * then writes on the caller's thread, so a slow browser does not hold up the loop. Connect gives
 * each client a detached reading thread, and the destructor waits for these before it stops the
 * loop.
 */
#include "global/hub.hpp"

#include "global/logger.hpp"
#include "web/recovery.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_set>

namespace morvane {

std::shared_ptr<Hub> GlobalHub;

namespace {

// An unlisted code gives an empty string, not null, so ReadPump can test the first character and
// leave out the parentheses.
const char* CloseCodeText(int code) {
  switch (code) {
    case 1000: return "normal";
    case 1001: return "going away";
    case 1002: return "protocol error";
    case 1003: return "unsupported data";
    case 1005: return "no status";
    case 1006: return "abnormal closure";
    case 1007: return "invalid payload data";
    case 1008: return "policy violation";
    case 1009: return "message too big";
    case 1010: return "mandatory extension missing";
    case 1011: return "internal server error";
    case 1015: return "TLS handshake error";
    default: return "";
  }
}

}  // namespace

void Client::ReadPump() {
  Conn->SetReadLimit(512);
  std::string message;
  web::WsReadError error;
  while (Conn->Read(message, error)) {
    if (message == "ping") {
      Conn->WriteText("pong", hub_->write_timeout_, nullptr);
    }
    // Other texts are not relayed: nothing would read them, and queueing them
    // for every client let one browser push the others out of the hub.
  }
  if (error.kind == web::WsReadError::Kind::Closed) {
    // A code of 0 is reported as 1005. Codes 1001 and 1006 stay silent, while 1000 is printed like
    // the rest: 1008 with reason "x" gives "websocket: close 1008 (policy violation): x".
    int code = error.close_code == 0 ? 1005 : error.close_code;
    if (code != 1001 && code != 1006) {
      std::string text = "websocket: close " + std::to_string(code);
      const char* name = CloseCodeText(code);
      if (*name) text += std::string(" (") + name + ")";
      if (!error.reason.empty()) text += ": " + error.reason;
      std::fprintf(stderr, "error: %s\n", text.c_str());
    }
  }
  hub_->Unregister(shared_from_this());
  Conn->Close();
}

Hub::Hub(ErrorLog log, std::chrono::milliseconds write_timeout)
    : log_(std::move(log)), write_timeout_(write_timeout) {
  if (!log_) {
    log_ = [](std::string_view message, std::string_view err) {
      if (auto logger = GlobalLogger) {
        logger->Error(message, {Field("err", std::string(err))});
        return;
      }
      std::fprintf(stderr, "%.*s err=%.*s\n", static_cast<int>(message.size()), message.data(),
                   static_cast<int>(err.size()), err.data());
    };
  }
  // Started in the body because clients_ is declared after loop_: here every member the loop uses
  // has been constructed.
  loop_ = std::thread([this] { Run(); });
}

Hub::~Hub() {
  // Close every connection so that the reading tasks end, then stop the loop.
  for (const auto& c : Current(nullptr)) c->Conn->Close();
  {
    // The reading tasks use this hub until PumpEnded, and their Unregister needs a running loop,
    // so the stop command has to come after this wait.
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return pumps_ == 0; });
  }
  Command stop{Command::Kind::Stop};
  HandOver(stop);
  loop_.join();
}

void Hub::Run() {
  for (;;) {
    Command* cmd = nullptr;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return !queue_.empty(); });
      cmd = queue_.front();
      queue_.pop_front();
    }
    bool stop = false;
    try {
      Carry(*cmd, stop);
    } catch (...) {
      // The loop serves every connection: a failed command is logged and the
      // loop goes on.
      LogFailure("websocket hub error: %v", std::current_exception());
    }
    {
      // Once done is set and the lock released, the caller may return and its command is gone.
      // Nothing below may touch cmd, which is why stop is a local.
      std::lock_guard lock(mu_);
      cmd->done = true;
      if (stop) stopping_ = true;
    }
    // Callers, the loop and the destructor wait on the same condition variable; waking just one
    // could wake the wrong one.
    cv_.notify_all();
    if (stop) return;
  }
}

void Hub::Carry(Command& cmd, bool& stop) {
  switch (cmd.kind) {
    case Command::Kind::Register:
      clients_.insert(cmd.client);
      break;
    case Command::Kind::Unregister:
      clients_.erase(cmd.client);
      break;
    case Command::Kind::Snapshot:
      for (const auto& c : clients_) {
        if (cmd.all) {
          cmd.reply->push_back(c);
          continue;
        }
        for (auto id : *cmd.users) {
          if (id == c->UserId) {
            cmd.reply->push_back(c);
            // Stops at the first match, so a list such as {7, 7} still yields each connection of
            // user 7 once.
            break;
          }
        }
      }
      break;
    case Command::Kind::Stop:
      stop = true;
      clients_.clear();
      break;
  }
}

void Hub::LogFailure(std::string_view message, const std::exception_ptr& failure) noexcept {
  try {
    log_(message, web::FailureText(failure));
  } catch (...) {
  }
}

// Must not be called on the loop's own thread: it would wait for a command that only that thread
// can carry out.
bool Hub::HandOver(Command& command) {
  std::unique_lock lock(mu_);
  // After a stop the command is left untouched, so a snapshot's reply stays empty.
  if (stopping_) return false;
  queue_.push_back(&command);
  cv_.notify_all();
  cv_.wait(lock, [&] { return command.done; });
  return true;
}

void Hub::Register(const std::shared_ptr<Client>& client) {
  Command c{Command::Kind::Register, client};
  HandOver(c);
}

void Hub::Unregister(const std::shared_ptr<Client>& client) {
  Command c{Command::Kind::Unregister, client};
  HandOver(c);
}

Hub::Admission Hub::Admit(std::uint64_t user_id) {
  Admission out;
  std::lock_guard lock(seats_->mu);
  // The lookup creates a zero entry for a new user, which a refusal below removes again. With caps
  // 16 and 4096, a user holding 16 places gets user_full and limit 16; a new user at a total of
  // 4096 gets limit 4096 without user_full. If both caps are reached, the user's is reported.
  int& mine = seats_->by_user[user_id];
  if (mine >= seats_->per_user_cap || seats_->total >= seats_->overall_cap) {
    out.user_full = mine >= seats_->per_user_cap;
    out.limit = out.user_full ? seats_->per_user_cap : seats_->overall_cap;
    if (mine == 0) seats_->by_user.erase(user_id);
    return out;
  }
  ++mine;
  ++seats_->total;
  // The seat points at the count it belongs to; its deleter gives the place back.
  out.seat = HubSeat(static_cast<const void*>(seats_.get()), [seats = seats_, user_id](const void*) {
    std::lock_guard lock(seats->mu);
    --seats->total;
    auto it = seats->by_user.find(user_id);
    if (it != seats->by_user.end() && --it->second <= 0) seats->by_user.erase(it);
  });
  return out;
}

// Lowering a cap closes no connection; it only makes Admit refuse until enough seats have been
// given back.
void Hub::SetCaps(int per_user, int overall) {
  std::lock_guard lock(seats_->mu);
  seats_->per_user_cap = std::max(per_user, 1);
  seats_->overall_cap = std::max(overall, 1);
}

std::shared_ptr<Client> Hub::Connect(std::uint64_t user_id, std::shared_ptr<web::WebSocket> conn, HubSeat seat) {
  auto client = std::make_shared<Client>(this, user_id, std::move(conn), std::move(seat));
  // Registered before the thread starts, so the reading task's Unregister cannot overtake it and
  // leave a dead client in the set.
  Register(client);
  {
    std::lock_guard lock(mu_);
    ++pumps_;
  }
  std::thread([client] {
    // Whatever the reading task throws ends this client only: it is logged,
    // leaves the hub and its connection closes.
    try {
      client->ReadPump();
    } catch (...) {
      Hub* hub = client->hub();
      hub->LogFailure("websocket read error: %v", std::current_exception());
      try {
        hub->Unregister(client);
        client->Conn->Close();
      } catch (...) {
      }
    }
    // The connection is over: its place goes back now, whoever still holds
    // the client a moment longer.
    client->seat_.reset();
    // The thread's last use of the hub, which may be destroyed as soon as the count reaches zero.
    client->hub()->PumpEnded();
  }).detach();
  return client;
}

void Hub::PumpEnded() {
  std::lock_guard lock(mu_);
  --pumps_;
  // Notified with the lock held, so the destructor cannot finish waiting and destroy cv_ during
  // this call.
  cv_.notify_all();
}

std::vector<std::shared_ptr<Client>> Hub::Current(const std::vector<std::uint64_t>* users) {
  std::vector<std::shared_ptr<Client>> out;
  Command c{Command::Kind::Snapshot};
  c.users = users;
  c.all = users == nullptr;
  c.reply = &out;
  HandOver(c);
  return out;
}

std::size_t Hub::ClientCount() { return Current(nullptr).size(); }

void Hub::Push(const std::vector<std::shared_ptr<Client>>& clients, const boost::json::value& message) {
  if (clients.empty()) return;
  const std::string text = boost::json::serialize(message) + "\n";
  for (const auto& c : clients) {
    std::string err;
    if (c->Conn->WriteText(text, write_timeout_, &err)) continue;
    log_("websocket write error: %v", err);
    // Drop the client that failed and go on with the rest.
    Unregister(c);
    // Closing also ends the client's reading task, whose second Unregister then erases nothing.
    c->Conn->Close();
  }
}

void Hub::Broadcast(const boost::json::value& message) { Push(Current(nullptr), message); }

void Hub::BroadcastProject(const std::vector<std::uint64_t>& user_ids, const boost::json::value& message) {
  if (user_ids.empty()) return;
  Push(Current(&user_ids), message);
}

void Hub::BroadcastEach(const std::function<boost::json::value(std::uint64_t user_id)>& message_for) {
  std::map<std::uint64_t, std::vector<std::shared_ptr<Client>>> by_user;
  // Grouping first lets message_for run once per user, however many connections that user has.
  for (auto& c : Current(nullptr)) by_user[c->UserId].push_back(std::move(c));
  for (const auto& [user_id, clients] : by_user) Push(clients, message_for(user_id));
}

std::size_t Hub::CloseUser(std::uint64_t user_id) {
  const std::vector<std::uint64_t> users{user_id};
  const std::vector<std::shared_ptr<Client>> clients = Current(&users);
  for (const auto& c : clients) c->Conn->Close();
  return clients.size();
}

}  // namespace morvane
