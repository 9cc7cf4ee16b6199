/*
 * check.h: the tiny assert header of the C tests.
 *
 * Each CHECK_* macro prints the file, the line, the actual and the expected value when it fails
 * and counts the failure; the test goes on. A test's main() ends with `return check_report();`,
 * which prints "N passed, N failed" and returns the exit code.
 */
#ifndef LUMIRA_TEST_CHECK_H
#define LUMIRA_TEST_CHECK_H

#include <stdio.h>
#include <string.h>

static int check_passed;
static int check_failed;

static inline int check_fail_(const char* file, int line) {
    fprintf(stderr, "%s:%d: check failed: ", file, line);
    ++check_failed;
    return 0;
}

#define CHECK(cond)                                                   \
    ((cond) ? (++check_passed, 1)                                     \
            : (check_fail_(__FILE__, __LINE__), fprintf(stderr, "%s\n", #cond), 0))

/* Compares two strings, either of which may be NULL. */
#define CHECK_STR(actual, expected) check_str_(__FILE__, __LINE__, #actual, (actual), (expected))
static inline int check_str_(const char* file, int line, const char* what, const char* actual, const char* expected) {
    if (actual == expected || (actual && expected && strcmp(actual, expected) == 0)) {
        ++check_passed;
        return 1;
    }
    check_fail_(file, line);
    fprintf(stderr, "%s\n    actual:   %s%s%s\n    expected: %s%s%s\n", what, actual ? "\"" : "",
            actual ? actual : "NULL", actual ? "\"" : "", expected ? "\"" : "", expected ? expected : "NULL",
            expected ? "\"" : "");
    return 0;
}

#define CHECK_SIZE(actual, expected) check_size_(__FILE__, __LINE__, #actual, (size_t)(actual), (size_t)(expected))
static inline int check_size_(const char* file, int line, const char* what, size_t actual, size_t expected) {
    if (actual == expected) {
        ++check_passed;
        return 1;
    }
    check_fail_(file, line);
    fprintf(stderr, "%s\n    actual:   %zu\n    expected: %zu\n", what, actual, expected);
    return 0;
}

#define CHECK_NULL(p) CHECK((p) == NULL)
#define CHECK_NOT_NULL(p) CHECK((p) != NULL)

static inline int check_report(void) {
    printf("%d passed, %d failed\n", check_passed, check_failed);
    return check_failed == 0 ? 0 : 1;
}

#endif /* LUMIRA_TEST_CHECK_H */
