// Process entry: picks the mode and hands over. Everything else lives in lib.
int main() { return 0; }
