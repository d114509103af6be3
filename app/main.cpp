#include "Unit1.h"
#include "ui/application.h"

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    app.Initialize();
    app.FormFactor.Orientations = {TScreenOrientation::Portrait};
    app.CreateForm(Form1);
    return app.Run();
}
