// git's credential helper for the one GitHub account of the program. git
// starts it with the action as its only argument; for "get" it reads git's
// request and, when the request is for https and exactly the GitHub host,
// answers with the user name and token of the keyring item. Every other case
// and every failure is silent: nothing printed, exit status 0, and git goes
// on without credentials from here.

#define _DEFAULT_SOURCE
#include <libsecret/secret.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef TARNWICK_GITHUB_HOST
#error "TARNWICK_GITHUB_HOST is a constant of the build"
#endif

enum { lineSize = 8192, protocolSize = 32, hostSize = 256, secretLimit = 8191 };

// The same item the program stores: matched by these two attributes.
static const SecretSchema schema = {"com.pelmo.tarnwick.Password", SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {NULL, 0},
    },
    0, NULL, NULL, NULL, NULL, NULL, NULL, NULL};

// Nothing goes to standard error: git would show it to the user.
static GLogWriterOutput silentWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data)
{
    (void)level;
    (void)fields;
    (void)count;
    (void)data;
    return G_LOG_WRITER_HANDLED;
}

static void silentHandler(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data)
{
    (void)domain;
    (void)level;
    (void)message;
    (void)data;
}

static void copyValue(char* target, size_t size, const char* value)
{
    const size_t length = strnlen(value, size - 1);
    memcpy(target, value, length);
    target[length] = '\0';
}

static void answer(const char* secret, gsize length)
{
    if (length < 1 || length > secretLimit)
        return;
    char* buffer = calloc(length + 1, 1);
    if (!buffer)
        return;
    memcpy(buffer, secret, length);
    char* newline = strchr(buffer, '\n');
    if (newline) {
        *newline = '\0';
        const char* user = buffer;
        const char* token = newline + 1;
        if (!strpbrk(user, "\r\n=") && !strpbrk(token, "\r\n")) {
            printf("username=%s\npassword=%s\n\n", user, token);
            fflush(stdout);
        }
    }
    explicit_bzero(buffer, length + 1);
    free(buffer);
}

int main(int argc, char** argv)
{
    if (argc != 2 || strcmp(argv[1], "get") != 0)
        return 0;
    g_log_set_writer_func(silentWriter, NULL, NULL);
    g_log_set_default_handler(silentHandler, NULL);

    char line[lineSize];
    char protocol[protocolSize] = {0};
    char host[hostSize] = {0};
    // fgets reads at most 8191 bytes: a longer line arrives in pieces, each
    // taken as a line of its own.
    while (fgets(line, sizeof line, stdin)) {
        if (strcmp(line, "\n") == 0)
            break;
        line[strcspn(line, "\r\n")] = '\0';
        if (strncmp(line, "protocol=", 9) == 0)
            copyValue(protocol, sizeof protocol, line + 9);
        else if (strncmp(line, "host=", 5) == 0)
            copyValue(host, sizeof host, line + 5);
    }
    if (strcmp(protocol, "https") != 0 || strcmp(host, TARNWICK_GITHUB_HOST) != 0)
        return 0;

    GError* error = NULL;
    SecretValue* value = secret_password_lookup_binary_sync(
        &schema, NULL, &error, "service", "com.pelmo.tarnwick.github", "account", TARNWICK_GITHUB_HOST, NULL);
    if (error) {
        g_error_free(error);
        return 0;
    }
    if (!value)
        return 0;
    gsize length = 0;
    const gchar* secret = secret_value_get(value, &length);
    answer(secret, length);
    secret_value_unref(value);
    return 0;
}
