# Shell functions that start and stop a private MariaDB and Redis server on
# 127.0.0.1. Sourced by scripts/test and scripts/run; no system service is used.

# free_port: prints a TCP port on 127.0.0.1 that nothing listens on.
free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$(( RANDOM % 30000 + 20000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

# wait_for_port PORT SECONDS PID: waits until PORT accepts connections, failing
# early when the process PID has ended.
wait_for_port() {
  local port=$1 secs=$2 pid=$3
  for _ in $(seq 1 $((secs * 10))); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}

# mariadb_start DATADIR PORT: initialises DATADIR on first use and starts
# mariadbd in the background on 127.0.0.1:PORT. Sets MARIADB_PID and MARIADB_SOCKET.
# Compressed columns (the operation records' bodies and answers, one per
# request) are deflated at zlib's fastest level: under a load of recorded
# requests zlib took about 37% of the database's CPU at the default level and
# 23% at this one, for rows about a tenth larger. OPTIMIZE TABLE is limited to
# full-text indexes, a few words a statement, as in an installation's my.ini:
# the issue list's background work purges the keyword's index so, and several
# databases on this server (the tests) then never set it back and forth.
mariadb_start() {
  local datadir=$1 port=$2
  local user_opt=()
  if [ "$(id -u)" -eq 0 ]; then user_opt=(--user=root); fi
  # The server's temporary files stay in its own folder: a clean-up of /tmp by
  # anything else on the machine must not remove them in mid-statement.
  mkdir -p "$datadir/tmp"
  MARIADB_SOCKET="$datadir/mysqld.sock"
  if [ ! -f "$datadir/.initialised" ]; then
    mariadb-install-db --no-defaults "${user_opt[@]}" --datadir="$datadir/db" \
      --auth-root-authentication-method=socket --skip-test-db >"$datadir/install.log" 2>&1 \
      || { cat "$datadir/install.log" >&2; return 1; }
    touch "$datadir/.initialised"
  fi
  mariadbd --no-defaults "${user_opt[@]}" --datadir="$datadir/db" --socket="$MARIADB_SOCKET" \
    --port="$port" --bind-address=127.0.0.1 --skip-name-resolve --pid-file="$datadir/mysqld.pid" \
    --tmpdir="$datadir/tmp" \
    --log-error="$datadir/error.log" --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --skip-log-bin --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=2 \
    --innodb-doublewrite=0 --max-connections=500 --column-compression-zlib-level=1 \
    --innodb-optimize-fulltext-only=1 --innodb-ft-num-word-optimize=20 \
    ${MARIADB_EXTRA_OPTS:-} 2>>"$datadir/error.log" &
  MARIADB_PID=$!
  if ! wait_for_port "$port" 60 "$MARIADB_PID"; then
    echo "MariaDB did not start; its log:" >&2
    cat "$datadir/error.log" >&2 || true
    return 1
  fi
}

# mariadb_admin ARGS...: runs the mariadb client through the root socket, as the
# account that mariadb-install-db gave the current user.
mariadb_admin() {
  local socket_user=root
  if [ "$(id -u)" -ne 0 ]; then socket_user=$(id -un); fi
  mariadb --no-defaults --socket="$MARIADB_SOCKET" -u"$socket_user" "$@"
}

# mariadb_ensure_user USER PASSWORD: creates (or re-keys) an account allowed from
# 127.0.0.1 with every right, through the root socket.
mariadb_ensure_user() {
  local user=$1 password=$2
  mariadb_admin <<SQL
CREATE USER IF NOT EXISTS '$user'@'127.0.0.1' IDENTIFIED BY '$password';
ALTER USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1' WITH GRANT OPTION;
SQL
}

# mariadb_ensure_report_user USER PASSWORD: creates (or re-keys) the account of
# report statements, allowed from 127.0.0.1 with no right at all: morvane grants
# it SELECT on the report columns of its database ("install"; the test fixtures
# for their own databases).
mariadb_ensure_report_user() {
  local user=$1 password=$2
  mariadb_admin <<SQL
CREATE USER IF NOT EXISTS '$user'@'127.0.0.1' IDENTIFIED BY '$password';
ALTER USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
SQL
}

# redis_start DIR PORT DATABASES [persist]: starts redis-server on 127.0.0.1:PORT in
# the background. Without "persist" nothing is written to disk. Sets REDIS_PID.
redis_start() {
  local dir=$1 port=$2 databases=$3 persist=${4:-}
  mkdir -p "$dir"
  local save_opts=(--save "" --appendonly no)
  if [ "$persist" = persist ]; then save_opts=(--save "60 1" --appendonly no); fi
  redis-server --bind 127.0.0.1 --port "$port" --dir "$dir" --databases "$databases" \
    "${save_opts[@]}" --daemonize no --logfile "$dir/redis.log" &
  REDIS_PID=$!
  if ! wait_for_port "$port" 20 "$REDIS_PID"; then
    echo "Redis did not start; its log:" >&2
    cat "$dir/redis.log" >&2 || true
    return 1
  fi
}

# stop_pid PID: ends a server started above and waits for it.
stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

# random_secret: 32 hexadecimal digits from the kernel's random source.
random_secret() {
  od -An -N16 -tx1 /dev/urandom | tr -d ' \n'
}
