// Program block of the recorder.
#include <cstdio>

int main()
{
    std::puts("NorvaneAudioRecorder: the sound engine is built; the recorder window is not there yet.");
    return 0;
}
