// The program's entry point.
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::fputs("Brackmoor: the application shell is not built yet; the libraries and their tests are.\n", stdout);
    return 0;
}
