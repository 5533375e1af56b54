#include "editor/web/NavigationGuard.h"

#include <gtest/gtest.h>

using namespace quill::web;

TEST (NavigationGuard, comparesSchemeHostAndPortExactlyBeforeThePath)
{
    struct Case { const char* address; const char* base; bool under; };

    const Case cases[] = {
        { "http://localhost:5173/",                      "http://localhost:5173",  true },
        { "http://localhost:5173",                       "http://localhost:5173",  true },
        { "http://localhost:5173/src/main.js?v=2",       "http://localhost:5173",  true },
        { "http://LOCALHOST:5173/",                      "http://localhost:5173",  true },
        { "HTTP://localhost:5173/",                      "http://localhost:5173",  true },
        { "http://localhost:5173.evil.example/",         "http://localhost:5173",  false },
        { "http://localhost:5173@evil.example/",         "http://localhost:5173",  false },
        { "http://evil.example\\@localhost:5173/",       "http://localhost:5173",  false },
        { "http://evil.example%40localhost:5173/",       "http://localhost:5173",  false },
        { "http://localhost:51730/",                     "http://localhost:5173",  false },
        { "http://localhost/",                           "http://localhost:5173",  false },
        { "https://localhost:5173/",                     "http://localhost:5173",  false },
        { "http://127.0.0.1:5173/",                      "http://localhost:5173",  false },
        { "http://localhost:5173x/",                     "http://localhost:5173",  false },
        { "http://localhost:80/",                        "http://localhost/",      true },
        { "http://localhost:99999/",                     "http://localhost/",      false },
        { "http://[::1]:5173/",                          "http://[::1]:5173",      true },
        { "http://[::1]:5174/",                          "http://[::1]:5173",      false },
        { "http://localhost:5173/app/page.html",         "http://localhost:5173/app/", true },
        { "http://localhost:5173/other",                 "http://localhost:5173/app/", false },
        { "http://localhost:5173/App/page.html",         "http://localhost:5173/app/", false },
        { "juce://juce.backend/index.html",              "juce://juce.backend/",   true },
        { "juce://juce.backend",                         "juce://juce.backend/",   true },
        { "juce://juce.backend.evil/index.html",         "juce://juce.backend/",   false },
        { "juce://juce.backend:1/index.html",            "juce://juce.backend/",   false },
        { "about:blank",                                 "juce://juce.backend/",   false },
        { "data:text/html,hello",                        "juce://juce.backend/",   false },
        { "javascript:alert(1)",                         "juce://juce.backend/",   false },
        { "",                                            "juce://juce.backend/",   false },
        { "juce://juce.backend/index.html",              "",                       false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isAddressUnder (c.address, c.base), c.under) << c.address << " under " << c.base;
}

TEST (NavigationGuard, originsNameSchemeHostAndEffectivePort)
{
    EXPECT_EQ (originOf ("juce://juce.backend/quill/quill.js?v=1"), juce::String ("juce://juce.backend"));
    EXPECT_EQ (originOf ("http://localhost:5173/x#y"), juce::String ("http://localhost:5173"));
    EXPECT_EQ (originOf ("http://Example.COM/"), juce::String ("http://example.com:80"));
    EXPECT_EQ (originOf ("https://user:pw@example.com/"), juce::String ("https://example.com:443"));
    EXPECT_FALSE (originOf ("about:blank").has_value());
    EXPECT_FALSE (originOf ("juce:relative").has_value());
}
