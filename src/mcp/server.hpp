#pragma once

// The Model Context Protocol server for outside agents, over three transports:
// standard input and output (one JSON message per line) for a local agent,
// and, on a port of its own beside the web server, server-sent events
// ("GET /sse" with "POST /message?sessionId=...") or streamable HTTP
// ("/mcp" with the "Mcp-Session-Id" header). An event stream opens only for
// a request that presents the setting "ai_mcp_auth_token" (401 with the
// reason otherwise); every tool call is checked again.

#include <istream>
#include <ostream>
#include <string>

namespace morvane::mcp {

// Serves standard input and output until the input ends. While it serves,
// anything else that the process writes to standard output (a console copy of
// the log, for one) goes to standard error, so that standard output carries
// the protocol's messages only.
void StartMcpServer();

// Keeps standard output for the protocol from this moment on: the descriptor 1
// points at standard error from here, and StartMcpServer answers on the kept
// one. Called first thing by a process that serves the protocol on standard
// output, so that no start-up line (configuration, database, log) reaches it.
void ReserveStandardOutput();

// Serves the messages of `in`, one per line, answering on `out`, until `in`
// ends or `out` fails. No access check: the agent is local.
void ServeStdio(std::istream& in, std::ostream& out);

struct NetworkOptions {
  std::string transport;    // "sse" or "http", exactly
  std::string host;         // the listening address
  unsigned short port = 0;  // 0: an ephemeral one
};

// The options of the configuration: mcp.transport_type ("sse" when empty),
// mcp.port (8080 when 0) and mcp.host ("127.0.0.1" when empty; the
// environment variable MORVANE_MCP_HOST overrides it): the network transports
// serve the whole installation's data, so they stay on this machine unless
// the operator opens them on purpose.
NetworkOptions ConfiguredNetworkOptions();

// Starts the network transport on threads of its own and returns; false when
// it could not start (an unknown transport or a port that cannot be bound:
// logged). A server already running is stopped first.
bool StartMcpNetwork(const NetworkOptions& options = ConfiguredNetworkOptions());
// The bound port of the running network transport; 0 when none runs.
unsigned short McpNetworkPort();
// Ends the event streams, stops the network transport and waits for it.
void StopMcpNetwork();

}  // namespace morvane::mcp
