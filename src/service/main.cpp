// quorvane-service: the web service Quorvane记账 synchronises books with, asks for new releases and
// sends feedback to. Run it, create an account with --add-user and point the program at it.
#include "service/servicemain.h"
#include "servicestore/servicestore.h"

int main(int argc, char* argv[])
{
    ServiceProgram program(argc, argv);
    if (!program.serves())
        return program.exitCode();
    ServiceServer server(&program.store());
    return program.serve(server);
}
