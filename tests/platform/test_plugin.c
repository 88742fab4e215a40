/* A dynamic library with two exported functions and one hidden one. */
#define EXPORT __attribute__((visibility("default")))

static int s_calls;

EXPORT int kv_plugin_add(int a, int b) {
    ++s_calls;
    return a + b;
}

EXPORT int kv_plugin_calls(void) { return s_calls; }

int kv_plugin_hidden(void) { return 7; }
