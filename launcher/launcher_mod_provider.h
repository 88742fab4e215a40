/* The mod runtime's table as the launcher sees it: plain functions and
 * fixed-size records, so the launcher needs none of the mod system's
 * types. Every function slot may be null (not offered); the launcher tests
 * a slot before it calls it. Each operation takes `context` first. */
#ifndef KORVANTEL_LAUNCHER_LAUNCHER_MOD_PROVIDER_H
#define KORVANTEL_LAUNCHER_LAUNCHER_MOD_PROVIDER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Records the provider fills. Text members hold NUL-terminated UTF-8, cut
 * to the array length minus one. A getter zeroes the whole record before it
 * fills it and leaves it untouched when it returns 0. */

typedef struct RecompLauncherCModAuthorLink {
    char name[64];
    char url[256];
} RecompLauncherCModAuthorLink;

/* One package id, described by its selected version. */
typedef struct RecompLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    RecompLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    char reserved_text[256]; /* left zero */
    uint32_t enabled;        /* some feature is enabled (explicitly or by default) */
    int32_t option_count;    /* options of every feature */
    uint32_t removable;      /* installed by the user, nothing of it enabled */
    uint32_t reserved;
} RecompLauncherCModPackage;

/* One feature of a package's selected version. */
typedef struct RecompLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96]; /* the package's author when the feature names none */
    RecompLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char diagnostic[256]; /* the first plan diagnostic involving the feature */
    uint32_t enabled;
    int32_t option_count;
    uint32_t has_diagnostic;
    uint32_t reserved;
    uint32_t hidden;
    uint32_t channel; /* 0 stable, 1 experimental, 2 developer */
} RecompLauncherCModFeature;

typedef struct RecompLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128]; /* the effective value */
    char default_value[128];
    uint32_t type; /* 0 boolean, 1 choice, 2 integer (and every other kind) */
    int64_t min;
    int64_t max;
    int64_t step;
    int32_t choice_count;
    uint32_t disabled; /* the option named by disabled_by is "true" */
} RecompLauncherCModOption;

typedef struct RecompLauncherCModChoice {
    char value[128];
    char label[128];
} RecompLauncherCModChoice;

typedef struct RecompLauncherCModVersion {
    char version[32];
    uint32_t selected;
    uint32_t removable;
} RecompLauncherCModVersion;

typedef struct RecompLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];   /* the chosen path, empty when none */
    char status[256];  /* "Not selected", "Selected" or "Selected path is missing" */
    char file_patterns[128];
    char file_description[128];
    uint32_t required;
    uint32_t exists; /* a folder for "directory"/"folder", else a regular file */
    char format[64];
} RecompLauncherCModResource;

typedef struct RecompLauncherCModDiagnostic {
    uint32_t severity; /* 2 */
    char code[192];
    char message[512];
    char other_package_id[96];
    char other_feature_id[96];
} RecompLauncherCModDiagnostic;

typedef struct RecompLauncherCModProvider {
    void *context;
    int (*package_count)(void *ctx);
    int (*package_get)(void *ctx, int index, struct RecompLauncherCModPackage *out);
    int (*option_get)(void *ctx, const char *package_id, int index, struct RecompLauncherCModOption *out);
    int (*choice_get)(void *ctx, const char *package_id, const char *option_id, int index,
                      struct RecompLauncherCModChoice *out);
    int (*version_count)(void *ctx, const char *package_id);
    int (*version_get)(void *ctx, const char *package_id, int index, struct RecompLauncherCModVersion *out);
    int (*install)(void *ctx, const char *archive_path);
    int (*remove)(void *ctx, const char *package_id, const char *version);
    int (*enable)(void *ctx, const char *package_id, int enabled);
    int (*select)(void *ctx, const char *package_id, const char *version);
    int (*set_option)(void *ctx, const char *package_id, const char *option_id, const char *value);
    int (*commit)(void *ctx, const char *disc_path);
    const char *(*error)(void *ctx);
    int (*feature_count)(void *ctx);
    int (*feature_get)(void *ctx, int index, struct RecompLauncherCModFeature *out);
    int (*feature_option_get)(void *ctx, const char *package_id, const char *feature_id, int index,
                              struct RecompLauncherCModOption *out);
    int (*feature_choice_get)(void *ctx, const char *package_id, const char *feature_id, const char *option_id,
                              int index, struct RecompLauncherCModChoice *out);
    int (*feature_enable)(void *ctx, const char *package_id, const char *feature_id, int enabled);
    int (*feature_set_option)(void *ctx, const char *package_id, const char *feature_id, const char *option_id,
                              const char *value);
    int (*diagnostic_count)(void *ctx, const char *package_id, const char *feature_id);
    int (*diagnostic_get)(void *ctx, const char *package_id, const char *feature_id, int index,
                          struct RecompLauncherCModDiagnostic *out);
    const char *archive_extension;   /* null: ".psxmod" */
    const char *archive_description; /* null: "Korvantel mod package (.psxmod)" */
    int (*commit_netplay)(void *ctx, const char *disc_path);
    int (*feature_resource_count)(void *ctx, const char *package_id, const char *feature_id);
    int (*feature_resource_get)(void *ctx, const char *package_id, const char *feature_id, int index,
                                struct RecompLauncherCModResource *out);
    int (*feature_resource_set_path)(void *ctx, const char *package_id, const char *feature_id,
                                     const char *resource_id, const char *path);
    void *spare[2];
    int32_t hide_hidden_features;
    /* The background preparation step: with quick_commit_enabled set and
     * both functions present the launcher asks quick_commit first (1 ready,
     * 0 a commit must run, other values a failure) and watches the
     * selection through quick_commit_token. Either may throw. */
    int32_t quick_commit_enabled;
    int (*quick_commit)(void *ctx, const char *disc_path);
    uint64_t (*quick_commit_token)(void *ctx);
} RecompLauncherCModProvider;

/* The layout both sides agree on (LP64). */
#if defined(__cplusplus)
#define KV_LAUNCHER_MOD_ASSERT(cond, what) static_assert(cond, what)
#else
#define KV_LAUNCHER_MOD_ASSERT(cond, what) _Static_assert(cond, what)
#endif
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
KV_LAUNCHER_MOD_ASSERT(sizeof(RecompLauncherCModAuthorLink) == 320, "author link record");
KV_LAUNCHER_MOD_ASSERT(sizeof(RecompLauncherCModPackage) == 4148, "package record");
KV_LAUNCHER_MOD_ASSERT(sizeof(RecompLauncherCModFeature) == 4412, "feature record");
KV_LAUNCHER_MOD_ASSERT(sizeof(RecompLauncherCModOption) == 1128, "option record");
KV_LAUNCHER_MOD_ASSERT(sizeof(RecompLauncherCModChoice) == 256, "choice record");
KV_LAUNCHER_MOD_ASSERT(sizeof(RecompLauncherCModVersion) == 40, "version record");
KV_LAUNCHER_MOD_ASSERT(sizeof(RecompLauncherCModResource) == 2344, "resource record");
KV_LAUNCHER_MOD_ASSERT(sizeof(RecompLauncherCModDiagnostic) == 900, "diagnostic record");
/* The context, 27 operations and texts and 2 spare slots, the two switches in
 * one pointer-sized pair, then the two quick-commit functions. */
KV_LAUNCHER_MOD_ASSERT(offsetof(RecompLauncherCModProvider, feature_resource_set_path) == 27 * 8, "slot 28");
KV_LAUNCHER_MOD_ASSERT(offsetof(RecompLauncherCModProvider, hide_hidden_features) == 30 * 8, "slot 31");
KV_LAUNCHER_MOD_ASSERT(offsetof(RecompLauncherCModProvider, quick_commit_enabled) == 30 * 8 + 4, "slot 32");
KV_LAUNCHER_MOD_ASSERT(offsetof(RecompLauncherCModProvider, quick_commit) == 31 * 8, "slot 33");
KV_LAUNCHER_MOD_ASSERT(sizeof(RecompLauncherCModProvider) == 33 * 8, "provider table");
#endif

#ifdef __cplusplus
}
#endif

#endif
