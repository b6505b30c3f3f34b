/*
 * Runs callables that return, throw or are empty through the traps and checks the returned status
 * and, in most tests, the exact text on std::cout. Captured wraps one trap call in gtest's stdout
 * capture, with TrapVoid and TrapInt as the plain functions it takes. StandardLines builds the
 * text expected for a std::exception.
 */
#include "util/exception_trap.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

struct CustomError : std::runtime_error {
    CustomError() : std::runtime_error("custom text") {}
};

struct Outsider {};

// Runs the trap and captures what it wrote on std::cout.
template <typename Work, typename Trap>
std::string Captured(Trap trap, Work work, int* status)
{
    // Capture must start before the trap runs and end after it, so the text is the return value
    // and the status leaves through the pointer.
    testing::internal::CaptureStdout();
    *status = trap(work);
    return testing::internal::GetCapturedStdout();
}

int TrapVoid(std::function<void()> work) { return tevk::ExceptionTrapVoid(std::move(work)); }
int TrapInt(std::function<int()> work) { return tevk::ExceptionTrap(work); }

// typeid on a reference to a polymorphic object gives the dynamic type, so a CustomError passed
// here is named as CustomError.
std::string StandardLines(const std::exception& e)
{
    return std::string("Uncaught standard exception\n") + typeid(e).name() + ": " + e.what() +
           "\n";
}

}  // namespace

TEST(ExceptionTrap, ReportsEachKindOfThrowWithItsStatus)
{
    // Static storage lets the captureless lambda below take this address. The thrown object is
    // then a pointer, which a handler for a std::exception reference does not match, hence 20.
    static const std::runtime_error pointee("pointee");
    const struct {
        const char* name;
        std::function<void()> work;
        int status;
        std::string output;
    } cases[] = {
        {"returns", [] {}, 0, ""},
        {"bad_alloc", [] { throw std::bad_alloc(); }, 10, StandardLines(std::bad_alloc())},
        {"derived class", [] { throw CustomError(); }, 10, StandardLines(CustomError())},
        {"int", [] { throw 42; }, 20, "Uncaught non-standard exception\n"},
        {"pointer to a std::exception", [] { throw &pointee; }, 20,
         "Uncaught non-standard exception\n"},
        {"outside class", [] { throw Outsider(); }, 20, "Uncaught non-standard exception\n"},
        {"empty work", std::function<void()>(), 10,
         StandardLines(std::bad_function_call())},
    };
    for (const auto& c : cases) {
        int status = -1;
        EXPECT_EQ(Captured(TrapVoid, c.work, &status), c.output) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
    }
}

TEST(ExceptionTrap, TypeNameIsTheDynamicTypeUndemangled)
{
    int status = -1;
    const std::string out = Captured(TrapVoid, [] { throw CustomError(); }, &status);
    // The mangled name of the derived class, not of std::exception.
    EXPECT_NE(out.find(std::string(typeid(CustomError).name()) + ": custom text\n"),
              std::string::npos);
    EXPECT_EQ(out.find("std::"), std::string::npos);
}

TEST(ExceptionTrap, IntWorkResultPassesThroughUnchanged)
{
    // 10 and 20 are also the statuses for caught exceptions, so only the empty output tells these
    // results apart from a failure.
    for (int value : {0, 3, 10, 20, -7}) {
        int status = -1;
        EXPECT_EQ(Captured(TrapInt, [value] { return value; }, &status), "");
        EXPECT_EQ(status, value);
    }
    int status = -1;
    EXPECT_EQ(Captured(TrapInt, std::function<int()>(), &status),
              StandardLines(std::bad_function_call()));
    EXPECT_EQ(status, 10);
}

TEST(ExceptionTrap, CallsWorkOnceThroughItsOwnCopy)
{
    int calls = 0;
    struct Counting {
        int* calls;
        int own = 0;
        void operator()()
        {
            ++own;
            ++*calls;
            if (own != 1)
                throw std::logic_error("state leaked between calls");
        }
    };
    // A const std::function still runs its target's non-const operator(), so const alone would not
    // protect own. A second run on the same Counting would bring own to 2 and throw, giving 10
    // instead of 0.
    const std::function<void()> work = Counting{&calls};
    EXPECT_EQ(tevk::ExceptionTrapVoid(work), 0);
    EXPECT_EQ(tevk::ExceptionTrapVoid(work), 0);  // the caller's object was not changed
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(work.target<Counting>()->own, 0);
}

TEST(ExceptionTrap, WorkIsNotCalledAgainAfterAThrow)
{
    int calls = 0;
    int status = -1;
    Captured(TrapVoid, [&calls] { ++calls; throw std::runtime_error("once"); }, &status);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(status, 10);
}
