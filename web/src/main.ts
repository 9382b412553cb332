// The main window's page: the sign-in, onboarding, settings and update views in one document.
import './main.css';
import { start } from './main/shell';

// An account that cannot be read at load leaves the sign-in view of the markup showing.
start().catch(() => {});
