/* The launcher's side of the mod provider as a command-line program: it
 * uses nothing but the provider table.
 *
 *   provider_demo MODS_ROOT GAME_ID COMMAND...
 *
 * Commands: install ARCHIVE, list, feature PACKAGE FEATURE 0|1,
 * option PACKAGE FEATURE OPTION VALUE, resource PACKAGE FEATURE RESOURCE PATH,
 * select PACKAGE VERSION, commit DISC, state (prints MODS_ROOT/state.toml). Each edit
 * or commit prints "ok" or "refused: <reason>". */
#include <stdio.h>
#include <string.h>

#include "demo_start.h"

/* Runs launcher commands from the argument list one after another against a single provider table,
   so a later command works on what earlier ones left. main fills P once, before any other function
   reads it, and each call through the table hands P->context back. Edits and commits go through
   report, list only reads, and print_state bypasses the table and opens the file under the mods
   root. */
static const RecompLauncherCModProvider *P;

/* Call this straight after the edit, since the reason is asked from the provider only now. main
   ignores the result, so a refused edit neither stops the later commands nor changes the exit
   status. */
static int report(int ok)
{
    if (ok)
        printf("ok\n");
    else
        printf("refused: %s\n", P->error(P->context));
    return ok;
}

static void list(void)
{
    int n = P->package_count(P->context);
    for (int i = 0; i < n; ++i) {
        RecompLauncherCModPackage pkg;
        memset(&pkg, 0, sizeof pkg);
        /* The count is only an upper bound on what gets printed: an index the provider refuses is
           skipped and the walk goes on. */
        if (!P->package_get(P->context, i, &pkg))
            continue;
        printf("package %s %s \"%s\" enabled=%u removable=%u\n", pkg.id, pkg.version, pkg.name, pkg.enabled,
               pkg.removable);
        int versions = P->version_count(P->context, pkg.id);
        for (int v = 0; v < versions; ++v) {
            RecompLauncherCModVersion ver;
            memset(&ver, 0, sizeof ver);
            if (P->version_get(P->context, pkg.id, v, &ver))
                printf("  version %s%s\n", ver.version, ver.selected ? " (selected)" : "");
        }
    }
    n = P->feature_count(P->context);
    for (int i = 0; i < n; ++i) {
        RecompLauncherCModFeature f;
        memset(&f, 0, sizeof f);
        if (!P->feature_get(P->context, i, &f))
            continue;
        /* Hidden features are dropped only when the provider asks for it; their options, resources
           and diagnostics go with them. */
        if (f.hidden && P->hide_hidden_features)
            continue;
        printf("feature %s/%s \"%s\" enabled=%u\n", f.package_id, f.id, f.name, f.enabled);
        for (int o = 0; o < f.option_count; ++o) {
            RecompLauncherCModOption opt;
            memset(&opt, 0, sizeof opt);
            if (P->feature_option_get(P->context, f.package_id, f.id, o, &opt))
                printf("  option %s = %s (default %s)%s\n", opt.id, opt.value, opt.default_value,
                       opt.disabled ? " disabled" : "");
        }
        int resources = P->feature_resource_count(P->context, f.package_id, f.id);
        for (int r = 0; r < resources; ++r) {
            RecompLauncherCModResource res;
            memset(&res, 0, sizeof res);
            if (P->feature_resource_get(P->context, f.package_id, f.id, r, &res))
                printf("  resource %s: %s\n", res.id, res.status);
        }
        int diagnostics = P->diagnostic_count(P->context, f.package_id, f.id);
        for (int d = 0; d < diagnostics; ++d) {
            RecompLauncherCModDiagnostic diag;
            memset(&diag, 0, sizeof diag);
            if (P->diagnostic_get(P->context, f.package_id, f.id, d, &diag))
                printf("  diagnostic %s\n", diag.message);
        }
    }
}

static void print_state(const char *root)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/state.toml", root);
    FILE *f = fopen(path, "rb");
    if (!f) {
        printf("no state.toml\n");
        return;
    }
    char buf[4096];
    size_t n;
    /* Writes the n bytes actually read, so a 5000-byte file goes out as 4096 and then 904. */
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        fwrite(buf, 1, n, stdout);
    fclose(f);
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: provider_demo MODS_ROOT GAME_ID COMMAND...\n");
        return 2;
    }
    P = provider_demo_start(argv[1], argv[2]);
    if (!P)
        return 1;
    for (int i = 3; i < argc; ++i) {
        const char *c = argv[i];
        /* Arguments after the command word. For "MODS GAME select pkg 1.0.0", argc is 6 and i is
           3, so left is 2 and select runs; i becomes 5 and the loop's step ends it. */
        const int left = argc - i - 1;
        if (!strcmp(c, "install") && left >= 1) {
            report(P->install(P->context, argv[i + 1]));
            i += 1;
        } else if (!strcmp(c, "list")) {
            list();
        } else if (!strcmp(c, "feature") && left >= 3) {
            /* Only the first character counts: "1" enables, while "0", an empty string or other
               text disables. */
            report(P->feature_enable(P->context, argv[i + 1], argv[i + 2], argv[i + 3][0] == '1'));
            i += 3;
        } else if (!strcmp(c, "option") && left >= 4) {
            report(P->feature_set_option(P->context, argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4]));
            i += 4;
        } else if (!strcmp(c, "resource") && left >= 4) {
            report(P->feature_resource_set_path(P->context, argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4]));
            i += 4;
        } else if (!strcmp(c, "select") && left >= 2) {
            report(P->select(P->context, argv[i + 1], argv[i + 2]));
            i += 2;
        } else if (!strcmp(c, "commit") && left >= 1) {
            report(P->commit(P->context, argv[i + 1]));
            i += 1;
        } else if (!strcmp(c, "state")) {
            print_state(argv[1]);
        } else {
            /* A known command with too few arguments lands here as well. The commands before it
               have already run. */
            fprintf(stderr, "provider_demo: bad command %s\n", c);
            return 2;
        }
    }
    return 0;
}
