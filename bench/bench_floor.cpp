// An empty program, linked with the shared libraries a qjv process maps
// (bench/CMakeLists.txt): what loading and relocating those costs before
// any of qjv's own work, the floor under its start-up figures.
int main() { return 0; }
