/*
 * Checks the base object layer. ClassName gives the dynamic class name without its namespace.
 * Assign copies from a source the target knows, or else asks the source through AssignTo, and
 * raises EConvertError naming both classes when neither side knows the other. FreeAndNil and
 * TObjectPtr each destroy their object once, exception messages can be changed, and
 * ExceptionMessage reads a message from any thrown value.
 */
#include "vcl/object.h"

#include "vcl/exception.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace probes {

class TPoint : public vcl::TPersistent {
public:
    int x = 0;
    // Handles a TPoint source itself and passes anything else to the base, which the tests show
    // tries the source's AssignTo and then raises.
    void Assign(vcl::TPersistent* Source) override
    {
        if (auto* point = dynamic_cast<TPoint*>(Source)) {
            x = point->x;
            return;
        }
        vcl::TPersistent::Assign(Source);
    }
};

class TShape : public vcl::TPersistent {};

// Knows how to copy itself into a TPoint, which does not know it.
class TPointSource : public vcl::TPersistent {
protected:
    // Writes 42 into a TPoint and passes any other target to the base, which raises.
    void AssignTo(vcl::TPersistent* Dest) override
    {
        if (auto* point = dynamic_cast<TPoint*>(Dest)) {
            point->x = 42;
            return;
        }
        vcl::TPersistent::AssignTo(Dest);
    }
};

}  // namespace probes

namespace {

TEST(ObjectTest, ClassNameHasNoNamespace)
{
    probes::TPoint point;
    vcl::TObject& object = point;
    // Called through a base reference, ClassName still reports the derived class.
    EXPECT_EQ(object.ClassName(), "TPoint");
    EXPECT_EQ(vcl::EConvertError("x").ClassName(), "EConvertError");
}

TEST(ObjectTest, AssignCopiesKnownSources)
{
    probes::TPoint source;
    source.x = 7;
    probes::TPoint target;
    target.Assign(&source);
    EXPECT_EQ(target.x, 7);
}

TEST(ObjectTest, AssignAsksTheSourceWhenTheTargetDoesNotKnowIt)
{
    probes::TPointSource source;
    probes::TPoint target;
    target.Assign(&source);
    EXPECT_EQ(target.x, 42);
}

TEST(ObjectTest, UnknownAssignmentRaisesConvertErrorNamingBothClasses)
{
    struct Case {
        vcl::TPersistent* source;
        const char* message;
    };
    probes::TShape shape;
    probes::TPoint point;
    for (const Case& c :
         {Case{&shape, "Cannot assign a TShape to a TPoint"}, Case{nullptr, "Cannot assign a nil to a TPoint"}}) {
        try {
            point.Assign(c.source);
            ADD_FAILURE() << c.message;
        } catch (const vcl::EConvertError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    probes::TPointSource source;
    // TShape has no Assign of its own, and TPointSource only knows how to fill a TPoint, so this
    // raises.
    EXPECT_THROW(shape.Assign(&source), vcl::EConvertError);
}

TEST(ObjectTest, FreeAndNilClearsThePointerAndIgnoresNull)
{
    struct Counted : vcl::TObject {
        int* count;
        explicit Counted(int* c) : count(c) {}
        ~Counted() override { ++*count; }
    };
    int destroyed = 0;
    Counted* object = new Counted(&destroyed);
    // Destroys the object and nulls the pointer. The second call then sees null and destroys
    // nothing, so the count stays at 1.
    vcl::FreeAndNil(object);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(destroyed, 1);
    vcl::FreeAndNil(object);
    EXPECT_EQ(destroyed, 1);
    {
        // Leaving this scope destroys the owned object, which raises the count to 2.
        vcl::TObjectPtr<Counted> owned(new Counted(&destroyed));
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(ExceptionTest, MessageIsWhatAndCanBeChanged)
{
    vcl::Exception e("Unable to open device");
    EXPECT_STREQ(e.what(), "Unable to open device");
    // SetMessage replaces what(), keeping the line-break characters as given.
    e.SetMessage("WaveIn:\n\rUnable to open device");
    EXPECT_STREQ(e.what(), "WaveIn:\n\rUnable to open device");
}

TEST(ExceptionTest, ExceptionMessageOfEveryKind)
{
    // Throws its argument and hands the exception in flight to ExceptionMessage.
    auto of = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return vcl::ExceptionMessage(std::current_exception());
        }
    };
    EXPECT_EQ(of(vcl::EThread("thread")), "thread");
    EXPECT_EQ(of(std::runtime_error("runtime")), "runtime");
    // bad_alloc gets fixed text, a thrown non-exception value gets "Unknown exception", and a null
    // exception pointer gives an empty string.
    EXPECT_EQ(of(std::bad_alloc()), "Out of memory");
    EXPECT_EQ(of(42), "Unknown exception");
    EXPECT_EQ(vcl::ExceptionMessage(nullptr), "");
    EXPECT_THROW(vcl::OutOfMemoryError(), vcl::EOutOfMemory);
    EXPECT_THROW(vcl::Abort(), vcl::EAbort);
}

}  // namespace
