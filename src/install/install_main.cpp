// The installer program. It sets up the database, the cache and the server as
// services; until that is built it does nothing.
int main() { return 0; }
