// A shared object that is not a plug-in: it exports no REALPluginMain.
extern "C" __attribute__((visibility("default"))) int NotAPlugin() { return 0; }
