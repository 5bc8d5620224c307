// The uninstaller program. It stops and removes the services; until that is built
// it does nothing.
int main() { return 0; }
