// Carries a version resource without a translation list; never run.
int main()
{
    return 0;
}
